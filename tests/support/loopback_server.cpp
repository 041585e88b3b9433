/*
 * Runs a cpp-httplib server on a loopback port. The constructor binds, get() and post() wrap each
 * handler so it records its request before running, and start() runs the accept loop on its own
 * thread. mu_ guards both the recorded requests and the released_ flag that hold() waits on. The
 * destructor releases held handlers before stopping, so no handler is left blocked in hold() while
 * the server shuts down.
 */
#include "loopback_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace vostrel::test {

LoopbackServer::LoopbackServer() { port_ = server_.bind_to_any_port("127.0.0.1"); }

LoopbackServer::Handler LoopbackServer::recorded(Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      // The request is stored before the handler runs, so requests() already shows a request whose
      // handler is stalled or still streaming.
      seen_.push_back({req.method, req.target, req.headers, req.body});
    }
    handler(req, res);
  };
}

void LoopbackServer::get(const std::string& pattern, Handler handler) {
  server_.Get(pattern, recorded(std::move(handler)));
}

void LoopbackServer::post(const std::string& pattern, Handler handler) {
  server_.Post(pattern, recorded(std::move(handler)));
}

void LoopbackServer::start() {
  // The socket listens already: connections queue until the accept loop runs.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

LoopbackServer::~LoopbackServer() {
  release();
  if (thread_.joinable()) {
    // stop() is a no-op until the accept loop has begun.
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }
}

std::vector<SeenRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void LoopbackServer::hold() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return released_; });
}

void LoopbackServer::release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

// The provider is called again after the handler returns, so the script and the position live in
// shared pointers that the lambda copies. Each call writes exactly one piece and sleeps before
// every piece but the first; three pieces with a 100 ms pause sleep about 200 ms, and the fourth
// call runs the end case.
void stream_pieces(LoopbackServer& server, httplib::Response& res, std::vector<std::string> pieces,
                   std::chrono::milliseconds pause, BodyEnd end, std::string content_type) {
  auto script = std::make_shared<std::vector<std::string>>(std::move(pieces));
  auto next = std::make_shared<std::size_t>(0);
  res.set_chunked_content_provider(content_type,
                                   [&server, script, next, pause, end](std::size_t, httplib::DataSink& sink) {
                                     if (*next < script->size()) {
                                       if (*next > 0 && pause.count() > 0) std::this_thread::sleep_for(pause);
                                       const std::string& piece = (*script)[(*next)++];
                                       return sink.write(piece.data(), piece.size());
                                     }
                                     switch (end) {
                                       case BodyEnd::Complete:
                                         sink.done();
                                         return true;
                                       case BodyEnd::Stall:
                                         // Returning false after hold() drops the connection only
                                         // once the test or the destructor releases it.
                                         server.hold();
                                         return false;
                                       case BodyEnd::Abort:
                                         return false;
                                     }
                                     return false;
                                   });
}

// Binding to port 0 lets the kernel choose a free loopback port, which is read back before the
// socket is closed.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace vostrel::test
