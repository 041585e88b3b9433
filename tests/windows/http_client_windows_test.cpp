// The WinHTTP client against a loopback server that plays a scripted answer.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/http_client.hpp"

namespace vostrel::http {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// One connection's side of the server: the request as received, and ways to answer.
struct Conn {
  tcp::socket& socket;
  std::string request;             // head and body, byte for byte
  std::function<void()> stall;     // holds the connection until the server goes
  std::function<bool()> released;  // whether the server is going

  std::string target() const {  // "GET /path HTTP/1.1" -> "/path"
    auto a = request.find(' ');
    return request.substr(a + 1, request.find(' ', a + 1) - a - 1);
  }
  bool send(std::string_view bytes) {
    asio::error_code ec;
    asio::write(socket, asio::buffer(bytes), ec);
    return !ec;
  }
};

class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<void(Conn&)> handler)
      : handler_(std::move(handler)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~ScriptedServer() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    asio::error_code ec;
    // Wake the accept loop with a connection of our own, then stop it.
    stopping_ = true;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);
    accept_thread_.join();
    for (auto& t : conns_) t.join();
  }

  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port(), path); }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io_);
      asio::error_code ec;
      acceptor_.accept(*socket, ec);
      if (ec || stopping_) return;
      conns_.emplace_back([this, socket] { serve(*socket); });
    }
  }

  void serve(tcp::socket& socket) {
    asio::streambuf buf;
    asio::error_code ec;
    std::size_t head_len = asio::read_until(socket, buf, "\r\n\r\n", ec);
    if (ec) return;
    std::string data(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    std::size_t want = 0;
    for (std::string_view name : {"Content-Length: ", "content-length: "})
      if (auto p = data.find(name); p != std::string::npos && p < head_len)
        want = std::stoul(data.substr(p + name.size()));
    if (data.size() < head_len + want)
      asio::read(socket, buf, asio::transfer_exactly(head_len + want - data.size()), ec);
    data.assign(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    {
      std::lock_guard lock(mu_);
      requests_.push_back(data);
    }
    Conn conn{socket, data,
              [this] {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return released_; });
              },
              [this] {
                std::lock_guard lock(mu_);
                return released_;
              }};
    handler_(conn);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  std::function<void(Conn&)> handler_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread accept_thread_;
  std::vector<std::thread> conns_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<std::string> requests_;
};

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

struct Streamed {
  std::optional<ResponseHead> head;
  std::vector<std::string> pieces;
  bool body_before_head = false;
  std::expected<void, Error> result;
};

Streamed stream(const Request& request) {
  auto client = Client::create();
  EXPECT_TRUE(client);
  Streamed s;
  s.result = client->send(
      request,
      [&](const ResponseHead& head) {
        s.head = head;
        return true;
      },
      [&](std::string_view piece) {
        if (!s.head) s.body_before_head = true;
        s.pieces.emplace_back(piece);
        return true;
      });
  return s;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const auto& p : pieces) all += p;
  return all;
}

TEST(WinHttpClientTest, StreamsTheBodyAfterTheHead) {
  ScriptedServer server([](Conn& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nX-Thing:  a b \r\nConnection: close\r\n\r\n");
    c.send("data: 1\n\n");
    c.send("data: 2\n\n");
  });
  auto s = stream(get(server.url("/events")));
  ASSERT_TRUE(s.result) << s.result.error().message;
  ASSERT_TRUE(s.head);
  EXPECT_EQ(s.head->status, 200);
  EXPECT_EQ(s.head->header("x-thing"), "a b");
  EXPECT_EQ(s.head->header("content-type"), "text/event-stream");
  EXPECT_FALSE(s.body_before_head);
  EXPECT_EQ(joined(s.pieces), "data: 1\n\ndata: 2\n\n");
}

TEST(WinHttpClientTest, SendsTheMethodHeadersAndBodyAsGiven) {
  ScriptedServer server([](Conn& c) { c.send("HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"); });
  Request r;
  r.method = "POST";
  r.url = server.url("/v1/messages?beta=true");
  r.headers = {{"x-api-key", "sk-test"}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}};
  r.body = R"({"model":"m","stream":true})";
  auto client = Client::create();
  ASSERT_TRUE(client);
  auto response = client->fetch(r);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->head.status, 201);
  EXPECT_EQ(response->body, "ok");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].starts_with("POST /v1/messages?beta=true HTTP/1.1\r\n")) << seen[0];
  EXPECT_NE(seen[0].find("x-api-key: sk-test\r\n"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("anthropic-version: 2023-06-01\r\n"), std::string::npos);
  EXPECT_TRUE(seen[0].ends_with("\r\n\r\n" + r.body)) << seen[0];
  EXPECT_EQ(seen[0].find("Cookie"), std::string::npos);
}

TEST(WinHttpClientTest, ARedirectIsTheResponseUnlessFollowingIsOn) {
  ScriptedServer server([](Conn& c) {
    if (c.target() == "/old")
      c.send("HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n");
    else
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nmoved");
  });
  auto client = Client::create();
  ASSERT_TRUE(client);
  auto request = get(server.url("/old"));
  auto as_is = client->fetch(request);
  ASSERT_TRUE(as_is) << as_is.error().message;
  EXPECT_EQ(as_is->head.status, 302);
  EXPECT_EQ(as_is->head.header("location"), "/new");

  request.follow_redirects = true;
  auto followed = client->fetch(request);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->head.status, 200);
  EXPECT_EQ(followed->body, "moved");
}

TEST(WinHttpClientTest, TheIdleLimitEndsAStallBeforeTheHeadAndInTheBody) {
  ScriptedServer server([](Conn& c) {
    if (c.target() == "/body") c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\npart");
    c.stall();
  });
  auto request = get(server.url("/head"));
  request.limits.idle_read = 200ms;
  auto before_head = stream(request);
  ASSERT_FALSE(before_head.result);
  EXPECT_EQ(before_head.result.error().kind, Error::Kind::Timeout);
  EXPECT_FALSE(before_head.result.error().in_body);
  EXPECT_EQ(before_head.result.error().message, "no response within 200 ms of sending the request");

  // Long enough for the head to come first even on a loaded machine under wine.
  request.url = server.url("/body");
  request.limits.idle_read = 1500ms;
  auto in_body = stream(request);
  ASSERT_FALSE(in_body.result);
  EXPECT_EQ(in_body.result.error().kind, Error::Kind::Timeout);
  EXPECT_TRUE(in_body.result.error().in_body);
  EXPECT_EQ(in_body.result.error().message, "no data received for 1500 ms");
  EXPECT_EQ(joined(in_body.pieces), "part");
}

TEST(WinHttpClientTest, TheWholeExchangeLimitEndsATricklingBody) {
  ScriptedServer server([](Conn& c) {
    c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    // A server that does not finish, one byte at a time, until the client goes.
    for (int i = 0; i < 200 && !c.released() && c.send("."); ++i) std::this_thread::sleep_for(20ms);
  });
  auto request = get(server.url("/slow"));
  request.limits.idle_read = 2s;
  request.limits.total = 1000ms;
  auto s = stream(request);
  ASSERT_FALSE(s.result);
  EXPECT_EQ(s.result.error().kind, Error::Kind::Timeout);
  EXPECT_TRUE(s.result.error().in_body);
  EXPECT_EQ(s.result.error().message, "the exchange took longer than 1000 ms");
  EXPECT_FALSE(s.pieces.empty());
}

TEST(WinHttpClientTest, NoListenerIsAConnectError) {
  unsigned short port;
  {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = a.local_endpoint().port();
  }
  auto request = get(fmt::format("http://127.0.0.1:{}/", port));
  request.limits.connect = 2s;
  auto s = stream(request);
  ASSERT_FALSE(s.result);
  EXPECT_EQ(s.result.error().kind, Error::Kind::Connect);
  EXPECT_FALSE(s.result.error().in_body);
}

TEST(WinHttpClientTest, BadRequestsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    Request request;
    std::string message;
  };
  Request bad_header = get("http://127.0.0.1:9/");
  bad_header.headers = {{"x-api-key", "sk\r\nX-Injected: 1"}};
  std::vector<Case> cases = {
      {get("ftp://127.0.0.1/"), "only http and https URLs can be requested"},
      {bad_header, "the value of header \"x-api-key\" contains a line break or another control character"},
  };
  for (const auto& c : cases) {
    auto s = stream(c.request);
    ASSERT_FALSE(s.result);
    EXPECT_EQ(s.result.error().kind, Error::Kind::InvalidRequest);
    EXPECT_EQ(s.result.error().message, c.message);
  }
}

TEST(WinHttpClientTest, ACallbackThatSaysStopEndsTheExchangeWithoutAnError) {
  ScriptedServer server([](Conn& c) {
    c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nfirst");
    c.stall();
  });
  auto client = Client::create();
  ASSERT_TRUE(client);
  int pieces = 0;
  auto result = client->send(
      get(server.url("/")), [](const ResponseHead&) { return true; },
      [&](std::string_view) {
        ++pieces;
        return false;
      });
  EXPECT_TRUE(result);
  EXPECT_EQ(pieces, 1);
}

// The attachment downloads are checked by origin: read as WinHTTP reads the
// URL for its request, so a user name or an upper-case host can't disguise one.
TEST(WinHttpUrl, OriginsAndRedirectTargets) {
  EXPECT_EQ(url_origin("https://A.test/x?y"), "https://a.test:443");
  EXPECT_EQ(url_origin("http://127.0.0.1:8787/files/1"), "http://127.0.0.1:8787");
  EXPECT_EQ(url_origin("http://127.0.0.1:8787@169.254.169.254/latest"), "http://169.254.169.254:80");
  EXPECT_EQ(url_origin("ftp://a.test/x"), std::nullopt);
  EXPECT_EQ(url_origin("uploads/key.txt"), std::nullopt);
  EXPECT_EQ(resolve_reference("http://a.test/x/y", "/z"), "http://a.test:80/z");
  EXPECT_EQ(resolve_reference("http://a.test/x", "https://b.test/p"), "https://b.test/p");
  EXPECT_EQ(resolve_reference("http://a.test/x", "z"), std::nullopt);  // no resolution of its own
}

}  // namespace
}  // namespace vostrel::http
