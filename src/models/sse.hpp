// The server-sent-event line reader both model-service clients share. Lines end
// at a line feed only; carriage returns at a line's end are dropped; each whole
// line is decoded as UTF-8 (ill-formed bytes become U+FFFD), so a character split
// between two pieces of the body arrives whole. Only "data: " lines (with the
// blank) count; their payload "[DONE]", blanks around it allowed, ends the stream.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vostrel {

class SseReader {
 public:
  enum class State {
    Reading,  // wants more
    Done,     // "[DONE]" was read
    Stopped,  // the payload callback asked to stop
  };
  // Receives each data payload (the text after "data: "); returns false to stop.
  using PayloadFn = std::function<bool(std::string_view payload)>;

  explicit SseReader(PayloadFn on_payload) : on_payload_(std::move(on_payload)) {}

  // Feeds the next piece of the body. Once the state is no longer Reading, later
  // pieces are ignored. Bytes after the last line feed wait for the next piece
  // (and are dropped if the body ends there).
  State feed(std::string_view piece);
  State state() const { return state_; }

 private:
  void take_line(std::string_view raw);

  PayloadFn on_payload_;
  std::string partial_;  // bytes of the unfinished line
  State state_ = State::Reading;
};

}  // namespace vostrel
