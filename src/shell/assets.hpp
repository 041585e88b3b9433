// Serving the embedded front end on vostrel://localhost/.
//
// Paths map onto the files of frontend/dist. A path that names no file and whose
// last segment has no extension ("/app", "/login") is a route of the single-page
// app and gets index.html; any other missing path ("/missing.js") is a 404, so a
// broken asset reference fails visibly instead of loading HTML as a script.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "embedded.hpp"

namespace vostrel::shell {

inline constexpr std::string_view kAppScheme = "vostrel";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "vostrel://localhost";

struct AssetReply {
  int status = 404;
  std::string mime;
  std::span<const unsigned char> body;   // the bytes in memory (static): the 404 text, or a file in memory
  const embedded::File* file = nullptr;  // the file served; a stored one's bytes are read from it (embedded::read)
};

// `path` as the request carries it: percent-encoded, starting with '/'.
AssetReply resolve_asset(std::span<const embedded::File> table, std::string_view path);

// The MIME type by file extension (text types with "; charset=utf-8");
// "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

}  // namespace vostrel::shell
