// The page's end of the bridge, loaded by WebKit into the web process: the
// channel between the bridge script and the shell, as WebKit user messages.
//
// The script message handler and evaluate_javascript carry their values as
// JavaScript values, so the window's process runs a JavaScript engine of its own
// only to turn each message into a text and each batch of events back into one.
// User messages carry GVariants: the texts go as bytes, the engine stays in the
// web process, where the page's own already runs.
//
//   page → shell  "vostrel"         one message text; the reply is the answer text
//   shell → page  "vostrel-events"  a batch of events (a JSON text), handed to
//                                   the bridge script's delivery function
//
// The bridge script finds the sending function as window.__VOSTREL_NATIVE__ and
// takes it away before any page script runs; only the main frame of the app's
// own pages gets it.
//
// The two ends change together: the program carries this extension and writes
// it out at start (app.cpp), and hands it the program's version as the
// initialization data. An extension of another version does nothing but say so
// ("vostrel-extension-refused", its own version, to the web context): the page
// then finds no sending function and the bridge posts through the script
// message handler, as without the extension. Ownership: the extension and the pages are WebKit's; a
// JavaScript callback waiting for a reply is held by one reference, released
// when the reply (or the failure) has been handed to it.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "glib_ptr.hpp"
#include "user_message.hpp"

namespace vostrel::shell {

namespace {

constexpr std::string_view kAppPagePrefix = "vostrel://localhost/";
constexpr const char* kNativeName = "__VOSTREL_NATIVE__";
// The bridge script's function that takes a batch of events.
constexpr const char* kDeliverName = "__VOSTREL_IPC_DELIVER__";
// The page's data key for the main frame's script context while it shows an
// app page (the page holds the reference): where events are delivered.
constexpr const char* kContextKey = "vostrel-app-context";

WebKitWebExtension* the_extension = nullptr;  // WebKit's; lives as long as the process

// The two callbacks of one message's promise, until its reply comes.
struct Waiting {
  GObjectPtr<JSCValue> resolve;
  GObjectPtr<JSCValue> reject;
};

void settle(JSCValue* callback, std::string_view text) {
  std::string copy(text);  // the call takes a NUL-terminated text
  GObjectPtr<JSCValue> ignored(jsc_value_function_call(callback, G_TYPE_STRING, copy.c_str(), G_TYPE_NONE));
}

void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(data));
  GErrorSlot error;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, error.out());
  if (!reply) return settle(waiting->reject.get(), error ? error->message : "the shell did not answer");
  GObjectPtr<WebKitUserMessage> owned(reply);
  settle(waiting->resolve.get(), user_message::text_of(reply));
}

// __VOSTREL_NATIVE__(text, resolve, reject): sends the text to the shell.
void post(const char* text, JSCValue* resolve, JSCValue* reject, gpointer page_id) {
  WebKitWebPage* page = webkit_web_extension_get_page(the_extension, GPOINTER_TO_SIZE(page_id));
  if (!page) return;  // the page is going away: nobody waits for the answer
  const char* body = text ? text : "";
  WebKitUserMessage* message = webkit_user_message_new(user_message::kMessage, user_message::bytes(body));
  auto* waiting = new Waiting{GObjectPtr<JSCValue>(JSC_VALUE(g_object_ref(resolve))),
                              GObjectPtr<JSCValue>(JSC_VALUE(g_object_ref(reject)))};
  webkit_web_page_send_message_to_view(page, message, nullptr, &on_reply, waiting);  // sinks the message
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame) || world != webkit_script_world_get_default()) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !std::string_view(uri).starts_with(kAppPagePrefix)) {
    g_object_set_data(G_OBJECT(page), kContextKey, nullptr);  // another page: no events reach it
    return;
  }
  GObjectPtr<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
  g_object_set_data_full(G_OBJECT(page), kContextKey, g_object_ref(context.get()), g_object_unref);
  GObjectPtr<JSCValue> function(jsc_value_new_function(context.get(), kNativeName, G_CALLBACK(&post),
                                                       GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr,
                                                       G_TYPE_NONE, 3, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  jsc_context_set_value(context.get(), kNativeName, function.get());
}

// Events: the batch's text goes to the bridge script as a JavaScript string,
// which parses it and dispatches the events (bridge.js); what it throws stays
// in the page.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), user_message::kEvents) != 0) return FALSE;
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kContextKey));
  if (!context) return TRUE;  // no app page shown: nobody listens
  GObjectPtr<JSCValue> deliver(jsc_context_get_value(context, kDeliverName));
  GVariant* params = webkit_user_message_get_parameters(message);  // the message's
  if (!jsc_value_is_function(deliver.get()) || !params || !g_variant_is_of_type(params, G_VARIANT_TYPE_BYTESTRING))
    return TRUE;
  // The variant's own bytes, not a copy: the string is made from them once.
  GOwned<GBytes, g_bytes_unref> bytes(g_variant_get_data_as_bytes(params));
  GObjectPtr<JSCValue> batch(jsc_value_new_string_from_bytes(context, bytes.get()));
  GObjectPtr<JSCValue> ignored(jsc_value_function_call(deliver.get(), JSC_TYPE_VALUE, batch.get(), G_TYPE_NONE));
  jsc_context_clear_exception(context);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(&on_page_message), nullptr);
}

}  // namespace

}  // namespace vostrel::shell

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  namespace shell = vostrel::shell;
  auto* data = const_cast<GVariant*>(user_data);
  const bool same_version = data && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING) &&
                            std::strcmp(g_variant_get_string(data, nullptr), VOSTREL_PAGE_EXTENSION_VERSION) == 0;
  if (!same_version) {
    // No reply is wanted; the new message is floating and the call sinks it.
    webkit_web_extension_send_message_to_context(
        extension,
        webkit_user_message_new(shell::user_message::kExtensionRefused,
                                g_variant_new_string(VOSTREL_PAGE_EXTENSION_VERSION)),
        nullptr, nullptr, nullptr);
    return;
  }
  shell::the_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&shell::on_window_object_cleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(&shell::on_page_created), nullptr);
}
