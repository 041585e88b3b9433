// UTF-8 checks shared by everything that turns outside bytes into event text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vostrel {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement per
// maximal ill-formed subpart (the WHATWG/Unicode "best practice" rule).
std::string decode_utf8_lossy(std::string_view bytes);

// The length of `bytes` less an incomplete character at its end (at most three
// bytes): what may be cut off a longer text and still decode as the longer one
// would. Bytes that are not UTF-8 are kept: it looks no further back than a
// character can reach.
std::size_t whole_characters(std::string_view bytes);

// The length of the longest prefix of `bytes` that is at most `max_bytes` long and
// does not end inside a character (whole_characters of the first `max_bytes`).
std::size_t utf8_prefix_length(std::string_view bytes, std::size_t max_bytes);

}  // namespace vostrel
