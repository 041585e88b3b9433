#include "models/attachments.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "models/bounded_text.hpp"
#include "platform/http_client.hpp"

namespace vostrel {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 6> kTextMimeTypes = {"application/json",       "application/xml",
                                                            "application/toml",       "application/x-yaml",
                                                            "application/javascript", "application/typescript"};

constexpr std::array<std::string_view, 37> kTextExtensions = {
    "c",   "h",    "ts",   "js",   "py",   "md",   "rs",   "go",   "sh",   "rb",    "kt",   "txt", "tsx",
    "jsx", "log",  "csv",  "yml",  "css",  "xml",  "sql",  "zsh",  "env",  "cfg",   "ini",  "cpp", "hpp",
    "php", "json", "yaml", "toml", "java", "html", "bash", "conf", "diff", "patch", "swift"};

bool is_image_mime(std::string_view m) {
  return m == "image/jpeg" || m == "image/png" || m == "image/gif" || m == "image/webp";
}

json url_block(std::string_view type, const std::string& url) {
  return json{{"type", type}, {"source", json{{"type", "url"}, {"url", url}}}};
}

json text_block(std::string text) { return json{{"type", "text"}, {"text", std::move(text)}}; }

std::string placeholder(const AttachmentInfo& a, std::string_view what) {
  return fmt::format("[File: {} ({} bytes) \u2014 {}]", a.filename, a.file_size, what);
}

// A Location is used only when it is printable ASCII (and tabs) throughout.
bool usable_location(std::string_view v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// As many hops as libcurl follows by default elsewhere in the program.
constexpr int kMaxRedirects = 10;

// The origins a file is fetched from as given. An address is judged by its
// origin as the HTTP client's own URL parser reads it, so what is let through is
// exactly what would be asked for.
class Origins {
 public:
  void add(std::string_view url) {
    if (auto origin = http::url_origin(url)) origins_.push_back(std::move(*origin));
  }
  bool allow(std::string_view url) const {
    const auto origin = http::url_origin(url);
    return origin && std::find(origins_.begin(), origins_.end(), *origin) != origins_.end();
  }

 private:
  std::vector<std::string> origins_;
};

// What a stalled server ends the run with.
AppError stalled(const AttachmentInfo& a, const http::Error& e) {
  return AppError::other(fmt::format("The attachment {} could not be downloaded: {}.", a.filename, e.message));
}

bool is_stall(const std::expected<void, http::Error>& sent) {
  return !sent && sent.error().kind == http::Error::Kind::Timeout;
}

bool is_followed_redirect(const http::ResponseHead& head) {
  return head.status >= 300 && head.status <= 399 && head.status != 304 && head.header("location").has_value();
}

// The file's storage address, or none when it cannot be had.
Result<std::optional<std::string>> resolve_url(const AttachmentInfo& a, std::string_view api_base_url,
                                               const std::optional<std::string>& auth_token, const Origins& origins,
                                               const http::Limits& limits) {
  // A full address from elsewhere is not refused outright: the service's
  // download path knows where the file really is.
  const bool full = a.blob_url.starts_with("http://") || a.blob_url.starts_with("https://");
  if (full && origins.allow(a.blob_url)) return a.blob_url;
  if (!auth_token) return std::nullopt;
  // A client of its own that never follows a redirect: the redirect is the answer.
  auto client = http::Client::create();
  if (!client) return std::nullopt;
  http::Request request;
  request.url = attachment_download_url(api_base_url, a.id);
  request.headers.push_back({"Authorization", "Bearer " + *auth_token});
  request.follow_redirects = false;
  request.limits = limits;
  std::optional<http::ResponseHead> head;
  // Only the head is wanted; whatever body comes with it is never read.
  const auto sent = client->send(
      request,
      [&](const http::ResponseHead& h) {
        head = h;
        return false;
      },
      [](std::string_view) { return false; });
  if (is_stall(sent)) return std::unexpected(stalled(a, sent.error()));
  if (!head || head->status < 300 || head->status > 399) return std::nullopt;
  const auto location = head->header("location");
  if (!location || !usable_location(*location)) return std::nullopt;
  return std::string(*location);
}

// Downloads a text file, following its redirects by hand so that each hop's
// address is checked before it is asked for.
Result<json> text_file_block(http::Client& client, const AttachmentInfo& a, const std::string& url, Origins allowed,
                             const http::Limits& limits) {
  allowed.add(url);  // the storage address the service gave, wherever it is
  std::string at = url;
  for (int hops = 0;; ++hops) {
    http::Request request;
    request.url = at;
    request.follow_redirects = false;
    request.limits = limits;
    std::optional<http::ResponseHead> head;
    BoundedText body(kMaxInlinedTextBytes);
    const auto sent = client.send(
        request,
        [&](const http::ResponseHead& h) {
          head = h;
          return h.status >= 200 && h.status <= 299;  // a redirect's or an error's body isn't wanted
        },
        [&](std::string_view piece) { return body.take(piece); });  // stops at the cut
    if (is_stall(sent)) return std::unexpected(stalled(a, sent.error()));
    if (head && is_followed_redirect(*head)) {
      const auto location = *head->header("location");
      const auto next = usable_location(location) ? http::resolve_reference(at, location) : std::nullopt;
      if (hops == kMaxRedirects || !next || !allowed.allow(*next))
        return text_block(placeholder(a, "could not fetch content"));
      at = *next;
      continue;
    }
    if (!head || head->status < 200 || head->status > 299) return text_block(placeholder(a, "could not fetch content"));
    if (!sent) return text_block(placeholder(a, "could not read content"));
    return text_block(fmt::format("[File: {}]\n```\n{}\n```", a.filename, body.text(head->header("content-type"))));
  }
}

}  // namespace

bool is_text_attachment(std::string_view mime_type, std::string_view filename) {
  if (mime_type.starts_with("text/")) return true;
  if (std::find(kTextMimeTypes.begin(), kTextMimeTypes.end(), mime_type) != kTextMimeTypes.end()) return true;
  const auto dot = filename.rfind('.');
  std::string ext(dot == std::string_view::npos ? filename : filename.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::find(kTextExtensions.begin(), kTextExtensions.end(), ext) != kTextExtensions.end();
}

std::string attachment_download_url(std::string_view api_base_url, std::string_view id) {
  while (api_base_url.ends_with('/')) api_base_url.remove_suffix(1);
  std::string url(api_base_url);
  url += "/api/attachments/";
  // Everything but letters, digits, '-', '_' and '~' is escaped: the id stays one
  // path segment ('/', '?', '#' and dot segments can't move the request).
  for (unsigned char c : id) {
    if ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += fmt::format("%{:02X}", c);
    }
  }
  url += "/download";
  return url;
}

Result<std::vector<json>> build_content_blocks(const std::vector<AttachmentInfo>& attachments,
                                               std::string_view api_base_url,
                                               const std::optional<std::string>& auth_token,
                                               const AttachmentOptions& options) {
  auto downloads = http::Client::create();
  if (!downloads) throw std::runtime_error("Failed to create HTTP client: " + downloads.error().message());
  Origins origins;
  origins.add(options.storage_origin);
  origins.add(api_base_url);
  const http::Limits limits{options.connect_timeout, options.read_timeout, {}};
  std::vector<json> blocks;
  blocks.reserve(attachments.size());
  for (const auto& a : attachments) {
    const auto url = resolve_url(a, api_base_url, auth_token, origins, limits);
    if (!url) return std::unexpected(url.error());
    if (!*url) {
      blocks.push_back(text_block(placeholder(a, "attachment unavailable")));
    } else if (a.mime_type == "application/pdf") {
      blocks.push_back(url_block("document", **url));
    } else if (is_image_mime(a.mime_type)) {
      blocks.push_back(url_block("image", **url));
    } else if (is_text_attachment(a.mime_type, a.filename)) {
      auto block = text_file_block(*downloads, a, **url, origins, limits);
      if (!block) return std::unexpected(block.error());
      blocks.push_back(std::move(*block));
    } else {
      blocks.push_back(text_block(fmt::format("[File: {} ({} bytes, {}) \u2014 binary file, cannot display contents]",
                                              a.filename, a.file_size, a.mime_type)));
    }
  }
  return blocks;
}

}  // namespace vostrel
