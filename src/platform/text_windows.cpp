/*
 * Converts text between UTF-8 and UTF-16 with the system's converters, checks UTF-16 for unpaired
 * surrogates, and words error codes. widen and narrow size their output in a first call and fill
 * it in a second.
 */
#include "platform/windows_text.hpp"

#include <windows.h>

#include <fmt/format.h>

namespace vostrel::platform {

std::wstring widen(std::string_view text) {
  // A zero length counts as a failure for the converter, so empty input returns early.
  if (text.empty()) return {};
  // Giving the length instead of -1 converts embedded NULs and adds no terminator to the count.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool is_valid_utf16(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<char16_t>(text[i]);
    // A high surrogate needs a low one after it: D83D DE00 is one pair and both are skipped, while
    // D83D at the end or before 0041 fails.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == text.size()) return false;
      const auto d = static_cast<char16_t>(text[i + 1]);
      if (d < 0xDC00 || d > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

std::string system_error_text(std::uint32_t code) {
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    text = narrow(std::wstring_view(buf, n));
    ::LocalFree(buf);
  }
  // "Access is denied.\r\n" becomes "Access is denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  // An unknown code still yields text carrying its number.
  if (text.empty()) text = "Unknown error";
  return fmt::format("{} (os error {})", text, code);
}

}  // namespace vostrel::platform
