// The Anthropic streaming path on 127.0.0.1:
//  1. per-delta overhead: from a data line written to the socket to its
//     agent-chunk reaching the application handle (one line at a time);
//  2. throughput of the event reader (HTTP client + SSE line reader) on a 50 MB
//     stream, and of the whole client (JSON per line, events), against the floor
//     `curl -N` piped into a minimal line splitter.
// Prints the figures; the goals are a median overhead under 50 us, the event
// reader within 2x of the floor and the whole client within 3x.
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "models/claude_api.hpp"
#include "core/log.hpp"
#include "platform/http_client.hpp"
#include "models/sse.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vostrel;

constexpr std::size_t kStreamBytes = 50u << 20;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A bare HTTP/1.1 server: reads one request, answers 200 with an event-stream
// body that `serve` writes, then closes (the body ends at the close).
class RawServer {
 public:
  explicit RawServer(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { loop(); });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }

 private:
  void loop() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      read_request(c);
      write_all(c, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
      serve_(c);
      ::close(c);
    }
  }
  static void read_request(int c) {
    std::string got;
    char buf[4096];
    std::size_t need = std::string::npos;
    while (need == std::string::npos || got.size() < need) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      got.append(buf, static_cast<std::size_t>(n));
      const auto end = got.find("\r\n\r\n");
      if (need == std::string::npos && end != std::string::npos) {
        std::size_t length = 0;
        const auto at = got.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(got.substr(at + 16));
        need = end + 4 + length;
      }
    }
  }

  std::function<void(int)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

std::string delta_line(std::size_t i) {
  return fmt::format(
      "event: content_block_delta\ndata: "
      "{{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{{\"type\":"
      "\"text_delta\",\"text\":\"Token {} of the answer, a sentence of ordinary length with "
      "caf\\u00e9 in "
      "it.\"}}}}\n\n",
      i);
}

// Calls `on_chunk` for every agent-chunk delta; drops everything else.
class CountingApp : public AppHandle {
 public:
  explicit CountingApp(std::function<void()> on_chunk) : on_chunk_(std::move(on_chunk)) {}
  void emit(std::string_view name, const nlohmann::json& payload) override {
    if (name == kAgentChunkEvent && !payload["chunk"].get_ref<const std::string&>().empty()) on_chunk_();
  }
  Result<std::filesystem::path> app_data_dir() const override { return std::filesystem::path("."); }

 private:
  std::function<void()> on_chunk_;
};

void per_delta_overhead() {
  constexpr std::size_t kLines = 5000, kWarmup = 200;
  std::vector<Clock::time_point> sent(kLines), emitted(kLines);
  std::atomic<std::size_t> count{0};
  RawServer server([&](int fd) {
    for (std::size_t i = 0; i < kLines; ++i) {
      const std::string line = delta_line(i);
      sent[i] = Clock::now();
      if (!write_all(fd, line)) return;
      // One line in flight: each measurement is one line's way through.
      while (count.load(std::memory_order_acquire) <= i) count.wait(i, std::memory_order_acquire);
    }
    write_all(fd, "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n");
  });
  auto app = std::make_shared<CountingApp>([&] {
    const std::size_t i = count.load(std::memory_order_relaxed);
    emitted[i] = Clock::now();
    count.store(i + 1, std::memory_order_release);
    count.notify_one();
  });
  RunEvents events(app, "bench");
  ClaudeApiOptions options;
  options.api_url = server.url();
  stream_claude_messages(events, ClaudeRunInput{.api_key = "k", .prompt = "p"}, options);

  std::vector<double> us;
  for (std::size_t i = kWarmup; i < count.load(); ++i)
    us.push_back(std::chrono::duration<double, std::micro>(emitted[i] - sent[i]).count());
  std::sort(us.begin(), us.end());
  if (us.empty()) {
    fmt::print("per-delta overhead: no deltas arrived\n");
    return;
  }
  fmt::print(
      "per-delta overhead (socket write -> agent-chunk emitted, {} deltas): median {:.1f} us, p99 "
      "{:.1f} us "
      "(goal: median < 50 us)\n",
      us.size(), us[us.size() / 2], us[us.size() * 99 / 100]);
}

const std::string& big_stream() {
  static const std::string s = [] {
    std::string s;
    s.reserve(kStreamBytes + 4096);
    for (std::size_t i = 0; s.size() < kStreamBytes; ++i) s += delta_line(i);
    s += "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    return s;
  }();
  return s;
}

void serve_big(int fd) {
  std::string_view rest = big_stream();
  while (!rest.empty()) {
    const auto n = std::min<std::size_t>(rest.size(), 256 * 1024);
    if (!write_all(fd, rest.substr(0, n))) return;
    rest.remove_prefix(n);
  }
}

double mb_per_s(std::size_t bytes, Clock::duration d) {
  return static_cast<double>(bytes) / (1 << 20) / std::chrono::duration<double>(d).count();
}

template <class F>
double best_of(int runs, F&& once) {
  double best = 0;
  for (int i = 0; i < runs; ++i) best = std::max(best, once());
  return best;
}

double event_reader_mbps(const std::string& url) {
  auto client = http::Client::create();
  std::size_t payloads = 0;
  SseReader reader([&](std::string_view) { return ++payloads, true; });
  const auto t0 = Clock::now();
  const auto r = client->send(
      http::Request{.method = "POST", .url = url + "/v1/messages", .body = "{}"},
      [](const http::ResponseHead&) { return true; },
      [&](std::string_view piece) { return reader.feed(piece) == SseReader::State::Reading; });
  const auto t1 = Clock::now();
  if (!r) fmt::print("  event reader failed: {}\n", r.error().message);
  return mb_per_s(big_stream().size(), t1 - t0);
}

double whole_client_mbps(const std::string& url) {
  std::size_t deltas = 0;
  auto app = std::make_shared<CountingApp>([&] { ++deltas; });
  RunEvents events(app, "bench");
  ClaudeApiOptions options;
  options.api_url = url;
  const auto t0 = Clock::now();
  stream_claude_messages(events, ClaudeRunInput{.api_key = "k", .prompt = "p"}, options);
  return mb_per_s(big_stream().size(), Clock::now() - t0);
}

double curl_floor_mbps(const std::string& url, const char* self) {
  const std::string cmd = fmt::format("curl -N -s -X POST --data '{{}}' '{}/v1/messages' | '{}' --split", url, self);
  const auto t0 = Clock::now();
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return 0;
  char out[64] = {};
  (void)std::fgets(out, sizeof out, p);
  const int rc = ::pclose(p);
  const auto t1 = Clock::now();
  if (rc != 0) fmt::print("  floor pipeline failed ({}): is curl installed?\n", rc);
  return mb_per_s(big_stream().size(), t1 - t0);
}

// The floor's line splitter: counts the "data: " lines on standard input.
int split_lines() {
  static char buf[1 << 16];
  std::size_t data_lines = 0;
  bool at_line_start = true;
  std::string head;
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) break;
    for (const char* p = buf; p < buf + n;) {
      if (at_line_start && buf + n - p >= 6 && std::memcmp(p, "data: ", 6) == 0) ++data_lines;
      const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(buf + n - p));
      if (!lf) {
        at_line_start = false;
        break;
      }
      p = static_cast<const char*>(lf) + 1;
      at_line_start = true;
    }
  }
  std::printf("%zu\n", data_lines);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--split") return split_lines();
  logger("vostrel_lib::claude_api")->set_level(spdlog::level::warn);

  per_delta_overhead();

  RawServer server(serve_big);
  (void)big_stream();
  const double floor = best_of(3, [&] { return curl_floor_mbps(server.url(), argv[0]); });
  const double reader = best_of(3, [&] { return event_reader_mbps(server.url()); });
  const double whole = best_of(3, [&] { return whole_client_mbps(server.url()); });
  fmt::print("throughput on a {:.0f} MB stream (best of 3):\n", big_stream().size() / double(1 << 20));
  fmt::print("  floor, curl -N | line splitter:           {:8.1f} MB/s\n", floor);
  fmt::print(
      "  event reader (HTTP client + SSE reader):  {:8.1f} MB/s  ratio floor/reader {:.2f} (goal "
      "<= 2)\n",
      reader, floor / reader);
  fmt::print("  whole client (JSON per line, agent-chunk): {:7.1f} MB/s  ratio floor/client {:.2f} (goal <= 3)\n",
             whole, floor / whole);
  return 0;
}
