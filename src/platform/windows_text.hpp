// Text at the Windows API boundary: UTF-8 inside the program, UTF-16 for the
// system, and the system's own description of an error code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vostrel::platform {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring widen(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);
// True when `text` is well-formed UTF-16 (no unpaired surrogate).
bool is_valid_utf16(std::wstring_view text);
// "<the system's message> (os error N)", as the Linux layers word it.
std::string system_error_text(std::uint32_t code);

}  // namespace vostrel::platform
