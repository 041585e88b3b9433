#include "models/bounded_text.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "platform/http_client.hpp"

namespace vostrel {
namespace {

// Decoding never makes text shorter than its bytes (a character keeps its
// length, an ill-formed byte or run becomes a three-byte U+FFFD, Latin-1 only
// grows), and it reads at most three bytes past a character to decide it. So
// the first `max` decoded bytes come from the first `max` raw bytes, decided
// with at most three more: the limit and this much is all the cut can depend on,
// and a body longer than that is certainly cut.
constexpr std::size_t kLookahead = 4;

}  // namespace

bool BoundedText::take(std::string_view piece) {
  const std::size_t keep = max_text_bytes_ + kLookahead;
  raw_.append(piece.substr(0, keep - std::min(keep, raw_.size())));
  return raw_.size() < keep;
}

std::string BoundedText::text(std::optional<std::string_view> content_type) const {
  std::string text = http::decode_body_text(raw_, content_type);
  if (text.size() > max_text_bytes_) {
    text.resize(utf8_prefix_length(text, max_text_bytes_));
    text += kTruncatedMarker;
  }
  return text;
}

}  // namespace vostrel
