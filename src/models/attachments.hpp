// A run's attached files as content blocks of an Anthropic Messages request.
// Images and PDFs go to the API by URL (it fetches them itself); text files are
// downloaded here and inlined; anything else is named by a one-line placeholder.
//
// A file's address may come from another member's client, so it is never taken
// on trust: a full address is used as given only on the object storage's origin
// or the service's own, and the text downloads follow redirects only to those.
// Every request has connect and idle limits, and a text file is read only as far
// as it is inlined, so neither a stalled server nor a huge file can hold a run.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.hpp"
#include "core/error.hpp"

namespace vostrel {

// One file attached to the message that started a run.
struct AttachmentInfo {
  std::string id;  // the attachment's id with the service
  std::string filename;
  std::string mime_type;  // compared exactly (case-sensitive)
  std::uint64_t file_size = 0;
  std::string blob_url;  // an object-storage key, or a full http(s) URL
};

struct AttachmentOptions {
  // The object storage's origin (the profile's). With the origin of the
  // service's base URL, the only origin a file is fetched from as given.
  std::string storage_origin = std::string(build::kStorageOrigin);
  // Each request's limits, as the Messages client's: connecting, and every wait
  // for the answer's head or the next piece of its body.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
  std::chrono::milliseconds read_timeout = std::chrono::seconds(300);
};

// Text files are inlined up to this many bytes, cut on a character boundary.
inline constexpr std::size_t kMaxInlinedTextBytes = 100000;

// One content block per attachment, in order. Every problem with one file
// becomes a placeholder text block the model reads, with one exception: a server
// that stops answering (`read_timeout` without data) ends the whole operation
// with "The attachment {filename} could not be downloaded: {why}.", which the run
// fails with. Requests are made one after another:
// - a `blob_url` that is an http(s) URL on the storage origin or the service's
//   origin is the file's address as is; any other `blob_url` (a key, or a full
//   address elsewhere) is asked of the service's download path
//   `{api_base_url}/api/attachments/{id}/download` with the session token,
//   following no redirect (the redirect's Location is the file's storage address;
//   without a token the file is unavailable);
// - a text file is then downloaded from that address with no token, following
//   up to 10 redirects, each only to the storage origin, the service's origin or
//   the address's own; a redirect elsewhere counts as a failed download. Reading
//   stops once the inlined part is had (kMaxInlinedTextBytes).
// Throws std::runtime_error only when no HTTP client can be made at all.
[[nodiscard]] Result<std::vector<nlohmann::json>> build_content_blocks(const std::vector<AttachmentInfo>& attachments,
                                                                       std::string_view api_base_url,
                                                                       const std::optional<std::string>& auth_token,
                                                                       const AttachmentOptions& options = {});

// Whether a file is read as text: by MIME type, else by its name's extension.
bool is_text_attachment(std::string_view mime_type, std::string_view filename);

// The service's download path of attachment `id`: `api_base_url` without its
// trailing "/", then "/api/attachments/", the id percent-encoded (so it stays one
// path segment), then "/download".
std::string attachment_download_url(std::string_view api_base_url, std::string_view id);

}  // namespace vostrel
