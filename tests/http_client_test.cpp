#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include "loopback_server.hpp"

namespace vostrel::http {
namespace {

using namespace std::chrono_literals;
using test::BodyEnd;
using test::LoopbackServer;
using test::stream_pieces;

Client make_client() {
  auto client = Client::create();
  EXPECT_TRUE(client.has_value());
  return std::move(*client);
}

// Streams a request and records what arrived.
struct Outcome {
  std::optional<ResponseHead> head;
  std::vector<std::string> pieces;
  std::expected<void, Error> result;
};

Outcome run(const Request& request) {
  Outcome out;
  auto client = make_client();
  out.result = client.send(
      request,
      [&](const ResponseHead& h) {
        out.head = h;
        return true;
      },
      [&](std::string_view piece) {
        out.pieces.emplace_back(piece);
        return true;
      });
  return out;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const auto& p : pieces) all += p;
  return all;
}

TEST(HttpClient, RefusesUnsendableHeadersAndUrlsWithoutSendingAnything) {
  LoopbackServer server;
  server.get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  server.start();
  const std::vector<Header> bad = {
      {"x-api-key", "sk-ant\r\nX-Evil: 1"},
      {"x-api-key", "line\nbreak"},
      {"x-api-key", std::string("nul\0byte", 8)},
      {"x-api-key", "del\x7f"},
      {"bad name", "v"},
      {"", "v"},
  };
  for (const auto& h : bad) {
    Request request{.url = server.url() + "/", .headers = {h}};
    const auto out = run(request);
    ASSERT_FALSE(out.result) << h.name;
    EXPECT_EQ(out.result.error().kind, Error::Kind::InvalidRequest);
    EXPECT_EQ(out.result.error().message.find("sk-ant"), std::string::npos) << "a key must not be quoted";
  }
  for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://x", "/relative"}) {
    const auto out = run(Request{.url = url});
    ASSERT_FALSE(out.result) << url;
    EXPECT_EQ(out.result.error().kind, Error::Kind::InvalidRequest);
  }
  EXPECT_TRUE(server.requests().empty());

  // A tab is a legal header byte, and so are bytes above 0x7F.
  EXPECT_FALSE(check_header({"x-note", "a\tb \xC3\xA9"}));
}

TEST(HttpClient, SendsExactlyTheHeadersAskedForAndTheBody) {
  LoopbackServer server;
  server.post("/echo",
              [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
  server.start();
  Request request{.method = "POST",
                  .url = server.url() + "/echo",
                  .headers = {{"x-one", "1"}, {"content-type", "application/json"}},
                  .body = std::string(300000, 'b')};  // large enough for libcurl to want Expect
  const auto out = run(request);
  ASSERT_TRUE(out.result) << out.result.error().message;
  EXPECT_EQ(out.head->status, 200);
  EXPECT_EQ(joined(out.pieces), request.body);
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.headers.count("Accept"), 0u);
  EXPECT_EQ(seen.headers.count("Expect"), 0u);
  EXPECT_EQ(seen.headers.find("x-one")->second, "1");
}

TEST(HttpClient, RedirectsAreFollowedOnlyWhenAsked) {
  LoopbackServer server;
  server.get("/hop", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/target");
    res.set_content("redirect body", "text/plain");
  });
  server.get("/target",
             [](const httplib::Request&, httplib::Response& res) { res.set_content("arrived", "text/plain"); });
  server.start();

  auto client = make_client();
  auto kept = client.fetch(Request{.url = server.url() + "/hop", .follow_redirects = false});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->head.status, 302);
  EXPECT_EQ(kept->head.header("location"), "/target");
  EXPECT_EQ(kept->head.header("LOCATION"), "/target");

  // The same client, reused, now follows: only the final head and body are seen.
  auto followed = client.fetch(Request{.url = server.url() + "/hop", .follow_redirects = true});
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->head.status, 200);
  EXPECT_EQ(followed->body, "arrived");
}

TEST(HttpClient, IdleLimitCountsUntilTheHeadThenBetweenPieces) {
  LoopbackServer server;
  server.get("/stall-head", [&](const httplib::Request&, httplib::Response& res) {
    server.hold();
    res.set_content("late", "text/plain");
  });
  server.get("/stall-body", [&](const httplib::Request&, httplib::Response& res) {
    stream_pieces(server, res, {"one", "two"}, 0ms, BodyEnd::Stall);
  });
  // Six pieces 150 ms apart: the exchange lasts far longer than the idle limit,
  // but no single wait does.
  server.get("/steady", [&](const httplib::Request&, httplib::Response& res) {
    stream_pieces(server, res, {"a", "b", "c", "d", "e", "f"}, 150ms);
  });
  server.start();
  const Limits limits{.connect = 2s, .idle_read = 600ms};

  auto head = run(Request{.url = server.url() + "/stall-head", .limits = limits});
  ASSERT_FALSE(head.result);
  EXPECT_EQ(head.result.error().kind, Error::Kind::Timeout);
  EXPECT_FALSE(head.result.error().in_body);
  EXPECT_EQ(head.result.error().message, "no response within 600 ms of sending the request");

  auto body = run(Request{.url = server.url() + "/stall-body", .limits = limits});
  ASSERT_FALSE(body.result);
  EXPECT_EQ(body.result.error().kind, Error::Kind::Timeout);
  EXPECT_TRUE(body.result.error().in_body);
  EXPECT_EQ(body.result.error().message, "no data received for 600 ms");
  EXPECT_EQ(joined(body.pieces), "onetwo");

  auto steady = run(Request{.url = server.url() + "/steady", .limits = limits});
  ASSERT_TRUE(steady.result) << steady.result.error().message;
  EXPECT_EQ(joined(steady.pieces), "abcdef");
  EXPECT_GE(steady.pieces.size(), 6u) << "pieces arrive as they are sent";
}

TEST(HttpClient, WholeExchangeLimitCutsALongStream) {
  LoopbackServer server;
  server.get("/long", [&](const httplib::Request&, httplib::Response& res) {
    stream_pieces(server, res, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, 60ms, BodyEnd::Stall);
  });
  server.start();
  const auto out = run(Request{.url = server.url() + "/long", .limits = {.total = 300ms}});
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().kind, Error::Kind::Timeout);
  EXPECT_TRUE(out.result.error().in_body);
  EXPECT_EQ(out.result.error().message, "the exchange took longer than 300 ms");
  EXPECT_FALSE(out.pieces.empty());
}

TEST(HttpClient, ConnectionFailuresAndBrokenBodies) {
  const auto refused = run(Request{.url = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/"});
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error().kind, Error::Kind::Connect);
  EXPECT_FALSE(refused.result.error().in_body);

  LoopbackServer server;
  server.get("/abort", [&](const httplib::Request&, httplib::Response& res) {
    stream_pieces(server, res, {"partial"}, 0ms, BodyEnd::Abort);
  });
  server.start();
  const auto aborted = run(Request{.url = server.url() + "/abort"});
  ASSERT_FALSE(aborted.result);
  EXPECT_EQ(aborted.result.error().kind, Error::Kind::Transport);
  EXPECT_TRUE(aborted.result.error().in_body);
  EXPECT_FALSE(aborted.result.error().message.empty());
}

TEST(HttpClient, ACallbackEndsTheExchangeWithoutAnError) {
  LoopbackServer server;
  // Would stream until released: only the client's "stop" ends it.
  server.get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    stream_pieces(server, res, {"1", "2", "3"}, 0ms, BodyEnd::Stall);
  });
  server.start();
  auto client = make_client();
  int pieces = 0;
  const auto result = client.send(
      Request{.url = server.url() + "/endless", .limits = {.idle_read = 10s}}, [](const ResponseHead&) { return true; },
      [&](std::string_view) { return ++pieces < 1; });
  EXPECT_TRUE(result);
  EXPECT_EQ(pieces, 1);

  const auto no_body = client.send(
      Request{.url = server.url() + "/endless"}, [](const ResponseHead&) { return false; },
      [](std::string_view) -> bool {
        ADD_FAILURE() << "no body wanted";
        return true;
      });
  EXPECT_TRUE(no_body);
}

// Origins are what the attachment downloads are checked by: read as the client
// reads the URL, so a user name, an upper-case host or a default port can't make
// one origin look like another.
TEST(HttpUrl, OriginsAsTheParserReadsThem) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"https://A.test/x?y#z", "https://a.test:443"},
      {"HTTP://a.test:80", "http://a.test:80"},
      {"http://127.0.0.1:8787/files/1", "http://127.0.0.1:8787"},
      {"http://127.0.0.1:8787@169.254.169.254/latest", "http://169.254.169.254:80"},
      {"http://user:pw@a.test:81/", "http://a.test:81"},
      {"http://[::1]:9/p", "http://[::1]:9"},
      {"ftp://a.test/x", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"uploads/key.txt", std::nullopt},
      {"/a/b", std::nullopt},
      {"http://", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(http::url_origin(c.url), c.origin) << c.url;
}

TEST(HttpUrl, RedirectTargetsResolveAgainstTheirRequest) {
  struct Case {
    const char* base;
    const char* reference;
    std::optional<std::string> resolved;
  };
  const Case cases[] = {
      {"http://a.test/x/y?q", "/z", "http://a.test/z"},
      {"http://a.test/x/y", "z?k=1", "http://a.test/x/z?k=1"},
      {"http://a.test/x/y", "../z", "http://a.test/z"},
      {"http://a.test/x", "//b.test/p", "http://b.test/p"},
      {"http://a.test/x", "https://b.test:8443/p", "https://b.test:8443/p"},
      {"http://a.test/x", "ftp://b.test/p", std::nullopt},
      {"not a url", "/z", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(http::resolve_reference(c.base, c.reference), c.resolved) << c.base << " + " << c.reference;
}

TEST(HttpText, StatusTextsAndCharsets) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(400), "400 Bad Request");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");

  struct Case {
    std::string body;
    std::optional<std::string> type;
    std::string text;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
      {"caf\xC3\xA9", "text/plain", "caf\xC3\xA9"},
      {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"\x80", "text/plain;charset=\"windows-1252\"", "\xE2\x82\xAC"},
      {"bad\xFF", "application/json; charset=utf-8", "bad\xEF\xBF\xBD"},
      {"bad\xFF", "text/plain; charset=x-unknown", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_body_text(c.body, c.type ? std::optional<std::string_view>(*c.type) : std::nullopt), c.text)
        << c.type.value_or("(none)");
  }
}

}  // namespace
}  // namespace vostrel::http
