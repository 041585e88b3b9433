/*
 * Maps a request path onto a file of a sorted embedded table and picks the reply's MIME type from
 * the file's extension. resolve_asset cuts the query and fragment, percent-decodes the path, drops
 * leading slashes, then looks for an exact match. A miss whose last segment has no dot gets
 * index.html. Any other miss gets the static "Not Found" reply, so every reply's body points into
 * the table or a static text.
 */
#include "assets.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace vostrel::shell {

namespace embedded {
// The table must be sorted by path in the same byte order as string_view's <. lower_bound gives
// the first entry not below path, and only an equal path counts as a hit.
const File* find(std::span<const File> table, std::string_view path) {
  auto it =
      std::lower_bound(table.begin(), table.end(), path, [](const File& f, std::string_view p) { return f.path < p; });
  return it != table.end() && it->path == path ? &*it : nullptr;
}
}  // namespace embedded

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes %XX escapes; nullopt for a broken escape or an encoded NUL or slash
// (an encoded '/' would otherwise name a different file than it shows).
std::optional<std::string> percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // A '%' near the end reads -1 for the missing digits, so "%4" or a trailing "%" fails instead
    // of reading past the input.
    int hi = i + 1 < in.size() ? hex_value(in[i + 1]) : -1;
    int lo = i + 2 < in.size() ? hex_value(in[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example, "%41" gives 4*16+1 = 65, 'A'. The i += 2 plus the loop's ++i steps over all
    // three characters.
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0' || c == '/') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".xml", "application/xml"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  }};
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Only the last segment's last dot counts, and the extension is lowered. "js/App.MIN.JS" gives
  // ".js", while "a.tar.gz" gives ".gz", which is unlisted and so falls back to octet-stream.
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : types)
    if (e == ext) return type;
  return "application/octet-stream";
}

AssetReply resolve_asset(std::span<const embedded::File> table, std::string_view path) {
  static constexpr std::string_view not_found = "Not Found";
  AssetReply missing{
      404, "text/plain; charset=utf-8", {reinterpret_cast<const unsigned char*>(not_found.data()), not_found.size()}};
  // Traced: "/app?tab=2" becomes "/app", then "app"; there is no such file and no dot, so
  // index.html is served. "/" ends up empty and is read as index.html, while "/missing.js" is a
  // 404.
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  auto decoded = percent_decode(path);
  if (!decoded) return missing;
  std::string_view p = *decoded;
  while (p.starts_with('/')) p.remove_prefix(1);
  if (p.empty()) p = "index.html";

  if (const auto* f = embedded::find(table, p)) return {200, std::string(mime_type_for(f->path)), f->data, f};

  auto last = p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1);
  if (last.find('.') == std::string_view::npos)
    if (const auto* index = embedded::find(table, "index.html"))
      return {200, std::string(mime_type_for(index->path)), index->data, index};
  return missing;
}

}  // namespace vostrel::shell
