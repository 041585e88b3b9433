// Which addresses the window may show and which the opener may hand to the
// desktop's URL handler.
#pragma once

#include <string_view>

namespace vostrel::shell {

// vostrel://localhost/... : the embedded front end, the only content the window
// shows and the only origin that may invoke commands.
bool is_app_url(std::string_view uri);

// An object URL the app's own page made ("blob:vostrel://localhost/<id>"): bytes
// the page offers as a file (a data export, a report), which the window saves as a
// download instead of showing.
bool is_app_blob_url(std::string_view uri);

// http and https URLs with a host, and mailto URLs with an address: what the
// opener passes to the system. Everything else (file:, javascript:, custom
// schemes that would start other programs) is refused.
bool is_openable_url(std::string_view uri);

// A plain file name for the store plugin: no folder part, not "." or "..".
bool is_plain_file_name(std::string_view name);

}  // namespace vostrel::shell
