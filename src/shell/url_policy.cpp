#include "url_policy.hpp"

#include <algorithm>
#include <string>

#include <glib.h>

#include "glib_ptr.hpp"

namespace vostrel::shell {

namespace {

struct Parsed {
  std::string scheme, host, path;
};

bool parse(std::string_view uri, Parsed& out) {
  if (uri.empty() || uri.size() > 32768) return false;
  // Control characters and blanks are never part of a URL we pass on.
  if (std::any_of(uri.begin(), uri.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) return false;
  std::string text(uri);
  GUriPtr parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  const char* path = g_uri_get_path(parsed.get());
  out.scheme = scheme ? scheme : "";
  std::transform(out.scheme.begin(), out.scheme.end(), out.scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  out.host = host ? host : "";
  out.path = path ? path : "";
  return true;
}

}  // namespace

bool is_app_url(std::string_view uri) {
  Parsed p;
  if (!parse(uri, p)) return false;
  std::string host = p.host;
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return p.scheme == "vostrel" && host == "localhost";
}

bool is_app_blob_url(std::string_view uri) {
  constexpr std::string_view prefix = "blob:";
  if (uri.size() <= prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != prefix[i]) return false;
  return is_app_url(uri.substr(prefix.size()));
}

bool is_openable_url(std::string_view uri) {
  Parsed p;
  if (!parse(uri, p)) return false;
  if (p.scheme == "http" || p.scheme == "https") return !p.host.empty();
  if (p.scheme == "mailto") return p.host.empty() && !p.path.empty();
  return false;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(),
                      [](unsigned char c) { return c == '/' || c == '\\' || c == '\0' || c < 0x20; });
}

}  // namespace vostrel::shell
