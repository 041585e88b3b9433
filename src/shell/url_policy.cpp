/*
 * Decides which URIs are the app's own pages or blob downloads, and which links may be passed to
 * the desktop. Each check first runs parse, which refuses blank or control bytes and splits the
 * text with GLib into a Parsed record with a lower-cased scheme. is_app_blob_url strips "blob:"
 * and reuses is_app_url. openable_url returns http(s) text unchanged and rebuilds a mailto link
 * that keeps only its subject, body, cc and bcc fields.
 */
#include "url_policy.hpp"

#include <algorithm>
#include <string>

#include <glib.h>

#include "glib_ptr.hpp"

namespace vostrel::shell {

namespace {

// URI parts, each empty when GLib reports none; only scheme is lower-cased here, so callers
// compare host case themselves.
struct Parsed {
  std::string scheme, host, path, query;
};

bool parse(std::string_view uri, Parsed& out) {
  // Empty text and text over 32768 bytes are refused before GLib sees them.
  if (uri.empty() || uri.size() > 32768) return false;
  // Control characters and blanks are never part of a URL we pass on.
  if (std::any_of(uri.begin(), uri.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) return false;
  std::string text(uri);
  // With G_URI_FLAGS_ENCODED, percent-escapes in path and query stay as written, so mailto fields
  // are copied back byte for byte.
  GUriPtr parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  const char* path = g_uri_get_path(parsed.get());
  const char* query = g_uri_get_query(parsed.get());
  out.scheme = scheme ? scheme : "";
  std::transform(out.scheme.begin(), out.scheme.end(), out.scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  out.host = host ? host : "";
  out.path = path ? path : "";
  out.query = query ? query : "";
  return true;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The mail fields a link may fill in. The name is compared decoded, as the mail
// client reads it: "%61ttach" is attach.
bool is_kept_mail_field(std::string_view field) {
  // The name is everything before the first '='; a field with no '=' (such as "subject") is its
  // own name.
  std::string name(field.substr(0, field.find('=')));
  GCharsPtr decoded(g_uri_unescape_string(name.c_str(), nullptr));
  if (!decoded) return false;  // not decodable (an encoded NUL): no field a client would take
  const std::string n = lower(decoded.get());
  return n == "subject" || n == "body" || n == "cc" || n == "bcc";
}

std::string mailto_with_kept_fields(const Parsed& p) {
  // The path holds the address; the fragment is never appended, and fields follow only if kept.
  std::string out = "mailto:" + p.path;
  char sep = '?';
  std::string_view query = p.query;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto field = query.substr(0, amp);
    // Empty fields from "&&" or a trailing '&' are skipped; for query "attach=x&subject=hi&body=b"
    // the result is "mailto:<path>?subject=hi&body=b".
    if (!field.empty() && is_kept_mail_field(field)) {
      out += sep;
      out += field;
      sep = '&';
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace

bool is_app_url(std::string_view uri) {
  Parsed p;
  if (!parse(uri, p)) return false;
  // The scheme is already lower-case from parse; the host is folded here, so "LOCALHOST" matches
  // too.
  return p.scheme == "vostrel" && lower(p.host) == "localhost";
}

bool is_app_blob_url(std::string_view uri) {
  constexpr std::string_view prefix = "blob:";
  // At least one byte must follow "blob:"; the prefix itself matches in any case.
  if (uri.size() <= prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != prefix[i]) return false;
  return is_app_url(uri.substr(prefix.size()));
}

std::optional<std::string> openable_url(std::string_view uri) {
  Parsed p;
  if (!parse(uri, p)) return std::nullopt;
  if (p.scheme == "http" || p.scheme == "https") {
    // An http(s) URL without a host is refused; an accepted one is returned as the caller's own
    // text, not re-serialized.
    if (p.host.empty()) return std::nullopt;
    return std::string(uri);
  }
  // A mailto with an authority part (a non-empty host) or no address is refused.
  if (p.scheme == "mailto" && p.host.empty() && !p.path.empty()) return mailto_with_kept_fields(p);
  return std::nullopt;
}

}  // namespace vostrel::shell
