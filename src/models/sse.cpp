#include "models/sse.hpp"

#include <algorithm>

#include "core/log.hpp"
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
    const std::string_view bytes = piece.substr(0, lf);  // up to the line feed, or all of it
    if (!skipping_ && partial_.size() + bytes.size() > max_line_bytes_) skip_line();
    if (lf == std::string_view::npos) {
      if (!skipping_) hold(bytes);
      break;
    }
    if (skipping_) {
      skipping_ = false;  // the too-long line ends here; the next one is read
    } else if (partial_.empty()) {
      take_line(bytes);  // the common case: no copy
    } else {
      hold(bytes);
      const std::vector<char> line = std::move(partial_);
      partial_ = {};
      take_line(std::string_view(line.data(), line.size()));
    }
    piece.remove_prefix(lf + 1);
  }
  return state_;
}

void SseReader::hold(std::string_view bytes) {
  // Grown by hand so the buffer never outgrows the line limit (doubling alone
  // could reserve nearly twice that).
  const std::size_t needed = partial_.size() + bytes.size();
  if (needed > partial_.capacity())
    partial_.reserve(std::min(std::max(needed, 2 * partial_.capacity()), max_line_bytes_));
  partial_.insert(partial_.end(), bytes.begin(), bytes.end());
}

void SseReader::skip_line() {
  std::vector<char>().swap(partial_);  // gives the memory back, not just the length
  skipping_ = true;
  ++skipped_lines_;
  logger("vostrel_lib::sse")
      ->warn("Skipped a server-sent-event line longer than {} bytes; reading goes on with the next line",
             max_line_bytes_);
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
