// The bridge's user messages, as both of its ends speak them: the window's
// process (app.cpp) and the page extension in the web process
// (page_extension.cpp). Each text travels as the bytes of a message's
// parameters, not as a GVariant string, which must be valid UTF-8 or GLib
// refuses it; the page's texts are the page's to shape.
//
// The two processes have WebKit headers of their own that declare the same
// user-message functions, so this header includes neither: include it after
// the one of the process.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>
#include <utility>

namespace vostrel::shell::user_message {

// Page → shell: one message text, answered by a reply of the same name.
inline constexpr const char* kMessage = "vostrel";
// Shell → page: a batch of events, the JSON text of an array of [name,
// payload] pairs in the order they were emitted (event_gate.hpp).
inline constexpr const char* kEvents = "vostrel-events";
// Extension → web context, once at load: the extension is of another version
// than the program (its own version as a string parameter) and stays unused.
inline constexpr const char* kExtensionRefused = "vostrel-extension-refused";

// A floating variant of the text's bytes; the new message takes it.
inline GVariant* bytes(std::string_view text) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

// The same, taking the text itself: its bytes are not copied (a batch may be
// an event of many megabytes).
inline GVariant* owned_bytes(std::string&& text) {
  auto* owned = new std::string(std::move(text));
  GBytes* data = g_bytes_new_with_free_func(
      owned->data(), owned->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GVariant* variant = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, data, TRUE);
  g_bytes_unref(data);  // the variant holds its own reference
  return variant;
}

// The text a message carries, valid while the message is; empty when it
// carries anything else.
inline std::string_view text_of(WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);  // the message's
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE_BYTESTRING)) return {};
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(params, &size, 1);
  return {static_cast<const char*>(data), size};
}

}  // namespace vostrel::shell::user_message
