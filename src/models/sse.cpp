#include "models/sse.hpp"

#include "core/utf8.hpp"

namespace vostrel {
namespace {

constexpr std::string_view kDataPrefix = "data: ";

std::string_view trim_ascii_space(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

SseReader::State SseReader::feed(std::string_view piece) {
  while (state_ == State::Reading && !piece.empty()) {
    const auto lf = piece.find('\n');
    if (lf == std::string_view::npos) {
      partial_.append(piece);
      break;
    }
    if (partial_.empty()) {
      take_line(piece.substr(0, lf));  // the common case: no copy
    } else {
      partial_.append(piece.substr(0, lf));
      std::string line = std::move(partial_);
      partial_.clear();
      take_line(line);
    }
    piece.remove_prefix(lf + 1);
  }
  return state_;
}

void SseReader::take_line(std::string_view raw) {
  // Decoding leaves ASCII as it is and never makes it, so only lines that
  // already start with the prefix need it (most others are "event: " lines).
  if (!raw.starts_with(kDataPrefix)) return;
  std::string decoded;
  std::string_view line = raw;
  if (!is_valid_utf8(raw)) {
    decoded = decode_utf8_lossy(raw);
    line = decoded;
  }
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() <= 5 || !line.starts_with(kDataPrefix)) return;
  const std::string_view payload = line.substr(kDataPrefix.size());
  if (trim_ascii_space(payload) == "[DONE]") {
    state_ = State::Done;
    return;
  }
  if (!on_payload_(payload)) state_ = State::Stopped;
}

}  // namespace vostrel
