// A response body read only as far as its text is used: an error body shown to
// the user, a text file inlined into a prompt. The reader keeps the first
// `max_text_bytes` bytes and a few more, and says when to stop reading; the text
// is then exactly what reading the whole body and cutting it would give, so a
// server can send any amount without the program holding it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

// How much of a failed answer's body the model clients show (and read): every
// error body these services send in practice, whole.
inline constexpr std::size_t kMaxShownErrorBodyBytes = 64 * 1024;

// What ends a text that was cut.
inline constexpr std::string_view kTruncatedMarker = "... (truncated)";

class BoundedText {
 public:
  explicit BoundedText(std::size_t max_text_bytes) : max_text_bytes_(max_text_bytes) {}

  // Takes the next piece of the body; false once enough is held (the caller
  // stops reading there, which is not a failure).
  bool take(std::string_view piece);

  // The body decoded by the charset of `content_type` (UTF-8 when none; invalid
  // sequences become U+FFFD); when longer than the limit, its longest prefix of at
  // most `max_text_bytes` bytes that ends on a character boundary, followed by
  // kTruncatedMarker.
  std::string text(std::optional<std::string_view> content_type) const;

  std::size_t held_bytes() const { return raw_.size(); }

 private:
  std::size_t max_text_bytes_;
  std::string raw_;
};

}  // namespace vostrel
