// A real HTTP server on 127.0.0.1 (cpp-httplib) for the HTTP client tests: routes
// are registered with get()/post() before start() and record every request they
// receive; handlers can stall until the test releases them, and stream scripted
// bodies in pieces.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vostrel::test {

struct SeenRequest {
  std::string method;
  std::string target;  // as sent, not decoded
  httplib::Headers headers;
  std::string body;
};

class LoopbackServer {
 public:
  LoopbackServer();   // bound to a free port of 127.0.0.1
  ~LoopbackServer();  // releases stalled handlers, stops, joins

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, Handler handler);
  void start();

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The requests the routes received, in order of arrival.
  std::vector<SeenRequest> requests() const;

  // Blocks the calling handler until release() (or the destructor): a stall that
  // lasts as long as the test wants, with no timer involved.
  void hold();
  void release();

 private:
  Handler recorded(Handler handler);

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<SeenRequest> seen_;
};

// How a scripted body ends after its last piece.
enum class BodyEnd {
  Complete,  // the chunked body ends properly
  Stall,     // the server holds the connection open until released
  Abort,     // the connection is dropped mid-body
};

// Streams `pieces` as a chunked body, each written (and sent) on its own, with
// `pause` between them: a server producing its answer slowly.
void stream_pieces(LoopbackServer& server, httplib::Response& res, std::vector<std::string> pieces,
                   std::chrono::milliseconds pause = std::chrono::milliseconds(0), BodyEnd end = BodyEnd::Complete,
                   std::string content_type = "text/event-stream");

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
int closed_port();

}  // namespace vostrel::test
