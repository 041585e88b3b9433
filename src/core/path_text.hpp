// A path as UTF-8 text, for messages and for the scripts that name a file:
// on Linux its bytes with ill-formed sequences replaced, on Windows its UTF-16
// name converted.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/utf8.hpp"

namespace vostrel {

inline std::string path_text_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

}  // namespace vostrel
