// The server-sent-event line reader both model-service clients share. Lines end
// at a line feed only; carriage returns at a line's end are dropped; each whole
// line is decoded as UTF-8 (ill-formed bytes become U+FFFD), so a character split
// between two pieces of the body arrives whole. Only "data: " lines (with the
// blank) count; their payload "[DONE]", blanks around it allowed, ends the stream.
//
// The reader holds at most one line of `max_line_bytes` (the newest piece aside):
// a line longer than that (counted before its line feed) is never held whole.
// Its bytes are dropped as they arrive, up to its line feed; the line is skipped
// with one WARN (target "vostrel_lib::sse") and reading goes on with the next
// line. Skipping, not ending the stream: a cut "data: " payload cannot be read
// as JSON, and both clients already pass over a payload that does not parse, so
// the stream reads on exactly as it does after any unreadable line and what
// follows it (further text, the usage, the end) still arrives.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel {

// Each event of these streams carries one small delta (bytes to a few KiB); a
// line of a mebibyte is far beyond any the services send.
inline constexpr std::size_t kMaxSseLineBytes = 1024 * 1024;

class SseReader {
 public:
  enum class State {
    Reading,  // wants more
    Done,     // "[DONE]" was read
    Stopped,  // the payload callback asked to stop
  };
  // Receives each data payload (the text after "data: "); returns false to stop.
  using PayloadFn = std::function<bool(std::string_view payload)>;

  explicit SseReader(PayloadFn on_payload, std::size_t max_line_bytes = kMaxSseLineBytes)
      : on_payload_(std::move(on_payload)), max_line_bytes_(max_line_bytes) {}

  // Feeds the next piece of the body. Once the state is no longer Reading, later
  // pieces are ignored. Bytes after the last line feed wait for the next piece
  // (and are dropped if the body ends there).
  State feed(std::string_view piece);
  State state() const { return state_; }

  // What the reader holds between pieces (the unfinished line's buffer), and
  // how many lines it skipped as too long; for tests.
  std::size_t held_bytes() const { return partial_.capacity(); }
  std::size_t skipped_lines() const { return skipped_lines_; }

 private:
  void take_line(std::string_view raw);
  void hold(std::string_view bytes);
  void skip_line();

  PayloadFn on_payload_;
  std::size_t max_line_bytes_;
  // Bytes of the unfinished line. A vector: its reserve() takes the size asked
  // for, where a string's may double it, past the limit.
  std::vector<char> partial_;
  bool skipping_ = false;  // inside a line too long to hold: dropping up to its line feed
  std::size_t skipped_lines_ = 0;
  State state_ = State::Reading;
};

}  // namespace vostrel
