// A run's attached files as content blocks of an Anthropic Messages request.
// Images and PDFs go to the API by URL (it fetches them itself); text files are
// downloaded here and inlined; anything else is named by a one-line placeholder.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel {

// One file attached to the message that started a run.
struct AttachmentInfo {
  std::string id;  // the attachment's id with the service
  std::string filename;
  std::string mime_type;  // compared exactly (case-sensitive)
  std::uint64_t file_size = 0;
  std::string blob_url;  // an object-storage key, or a full http(s) URL
};

// Text files are inlined up to this many bytes, cut on a character boundary.
inline constexpr std::size_t kMaxInlinedTextBytes = 100000;

// One content block per attachment, in order. Never fails: every problem becomes
// a placeholder text block the model reads. Requests are made one after another:
// for a `blob_url` that is not an http(s) URL, the service's download path
// `{api_base_url}/api/attachments/{id}/download` with the session token, following
// no redirect (the redirect's Location is the file's storage address); then, for a
// text file, that address with no token, redirects followed.
// Throws std::runtime_error only when no HTTP client can be made at all.
std::vector<nlohmann::json> build_content_blocks(const std::vector<AttachmentInfo>& attachments,
                                                 std::string_view api_base_url,
                                                 const std::optional<std::string>& auth_token);

// Whether a file is read as text: by MIME type, else by its name's extension.
bool is_text_attachment(std::string_view mime_type, std::string_view filename);

// The service's download path of attachment `id`: `api_base_url` without its
// trailing "/", then "/api/attachments/", the id percent-encoded (so it stays one
// path segment), then "/download".
std::string attachment_download_url(std::string_view api_base_url, std::string_view id);

}  // namespace vostrel
