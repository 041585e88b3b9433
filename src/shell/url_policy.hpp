// Which addresses the window may show and which the opener may hand to the
// desktop's URL handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vostrel::shell {

// vostrel://localhost/... : the embedded front end, the only content the window
// shows and the only origin that may invoke commands.
bool is_app_url(std::string_view uri);

// An object URL the app's own page made ("blob:vostrel://localhost/<id>"): bytes
// the page offers as a file (a data export, a report), which the window saves as a
// download instead of showing.
bool is_app_blob_url(std::string_view uri);

// What the opener passes to the system for `uri`: an http or https URL with a
// host as it is; a mailto URL with an address with only its subject, body, cc
// and bcc fields (names in any case), in their order, and no fragment: the
// other fields, such as attach, are honoured by some mail clients, and a link
// must not make one pick up a local file. nullopt for everything else (file:,
// javascript:, custom schemes that would start other programs).
std::optional<std::string> openable_url(std::string_view uri);

}  // namespace vostrel::shell
