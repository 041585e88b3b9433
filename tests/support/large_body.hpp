// A body of tens of megabytes that the test server makes as it sends it (the
// server never holds it), for tests that show a client reads only a bounded
// part of what it is sent.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <memory>
#include <string>

namespace vostrel::test {

// `head`, then `filler` bytes of `fill`, then `tail`, as a chunked body.
inline void send_large_body(httplib::Response& res, std::string content_type, std::string head, std::size_t filler,
                            char fill, std::string tail) {
  struct State {
    std::string head, piece, tail;
    std::size_t left;
    int stage = 0;
  };
  auto s = std::make_shared<State>(State{std::move(head), std::string(64 * 1024, fill), std::move(tail), filler});
  res.set_chunked_content_provider(std::move(content_type), [s](std::size_t, httplib::DataSink& sink) {
    // An empty chunk would end a chunked body: empty parts are not written.
    if (s->stage == 0) {
      s->stage = 1;
      if (!s->head.empty()) return sink.write(s->head.data(), s->head.size());
    }
    if (s->left > 0) {
      const std::size_t n = std::min(s->left, s->piece.size());
      s->left -= n;
      return sink.write(s->piece.data(), n);
    }
    if (s->stage == 1) {
      s->stage = 2;
      if (!s->tail.empty()) return sink.write(s->tail.data(), s->tail.size());
    }
    sink.done();
    return true;
  });
}

}  // namespace vostrel::test
