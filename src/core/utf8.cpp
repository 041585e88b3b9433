#include "core/utf8.hpp"

#include <cstdint>

#include <simdjson.h>

namespace vostrel {
namespace {

// Length of the well-formed sequence starting at `i`, or 0 with `bad` set to the
// length of the maximal ill-formed subpart to replace.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    bad = k + 1;
  }
  return need;
}

}  // namespace

#if defined(_WIN32)
// simdjson's library is packaged for Linux only, so the Windows build walks the
// text sequence by sequence to the same rules.
bool is_valid_utf8(std::string_view s) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = sequence_length(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}
#else
// Every line of agent and model output is checked, some twice: simdjson's
// validator checks 64 bytes at a step to the same rules (no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }
#endif

std::string decode_utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    const std::size_t n = sequence_length(s, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

std::size_t whole_characters(std::string_view bytes) {
  // From the last byte back to the nearest one that starts a character: when
  // that character needs more bytes than follow it, it is cut.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();  // no start within three bytes: nothing there forms a character to keep whole
}

std::size_t utf8_prefix_length(std::string_view s, std::size_t max_bytes) {
  return s.size() <= max_bytes ? s.size() : whole_characters(s.substr(0, max_bytes));
}

}  // namespace vostrel
