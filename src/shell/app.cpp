#include "app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets.hpp"
#include "build_config.hpp"
#include "embedded.hpp"
#include "runner/process_commands.hpp"
#include "event_gate.hpp"
#include "glib_ptr.hpp"
#include "core/log.hpp"
#include "main_queue.hpp"
#include "page_bridge.hpp"
#include "tray.hpp"
#include "url_policy.hpp"
#include "user_message.hpp"

namespace vostrel::shell {

namespace {

using nlohmann::json;

auto log() { return logger("vostrel::shell"); }

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::filesystem::path cache_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / "com.vostrel.hub";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".cache" / "com.vostrel.hub";
}

bool holds_bytes(const std::filesystem::path& file, std::span<const unsigned char> bytes) {
  std::error_code ec;
  if (std::filesystem::file_size(file, ec) != bytes.size() || ec) return false;
  std::ifstream in(file, std::ios::binary);
  std::vector<char> on_disk(bytes.size());
  in.read(on_disk.data(), static_cast<std::streamsize>(on_disk.size()));
  return in && std::equal(on_disk.begin(), on_disk.end(), bytes.begin(),
                          [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

// The page extension (page_extension.cpp) that the program carries, written out
// for WebKit, which loads it from a folder: one of its own under the cache
// folder, named by the program's version and the extension's content, so that
// two builds never share a folder and the file there is always this build's
// (rewritten when it is not). Folders of other builds are removed. Automation
// builds take the folder from VOSTREL_TEST_PAGE_EXTENSION_DIR when it is set
// (the desktop tests' extension of another version). An error text when the
// extension cannot be written; the bridge then posts through the script message
// handler.
std::expected<std::filesystem::path, std::string> page_extension_dir() {
#if VOSTREL_AUTOMATION
  if (const char* dir = std::getenv("VOSTREL_TEST_PAGE_EXTENSION_DIR"); dir && *dir) return dir;
#endif
  const embedded::File* file = embedded::find(embedded::page_extension(), "libvostrel_page.so");
  if (!file) return std::unexpected("the program carries no page extension");
  std::vector<unsigned char> bytes = embedded::read(*file);
  if (bytes.size() != file->size()) return std::unexpected("the page extension cannot be read from the program file");
  GCharsPtr sum(g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(), bytes.size()));
  const auto root = cache_dir() / "web-extensions";
  const auto dir = root / fmt::format("{}-{}", build::kVersion, std::string_view(sum.get()).substr(0, 16));
  const auto path = dir / "libvostrel_page.so";
  if (!holds_bytes(path, bytes)) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
    // Whole or not at all: a web process starting meanwhile (another window of
    // this build) must never load a half-written library. Without the ".so"
    // ending WebKit does not load the temporary file.
    std::string tmp = (dir / ".libvostrel_page-XXXXXX").string();
    int fd = mkstemp(tmp.data());
    if (fd < 0) return std::unexpected(fmt::format("cannot write in {}: {}", dir.string(), std::strerror(errno)));
    bool written = fchmod(fd, 0644) == 0;
    for (std::size_t at = 0; written && at < bytes.size();) {
      ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (n < 0 && errno == EINTR) continue;
      written = n > 0;
      if (written) at += static_cast<std::size_t>(n);
    }
    const int write_errno = errno;
    written = ::close(fd) == 0 && written;
    if (!written || std::rename(tmp.c_str(), path.c_str()) != 0) {
      const int e = written ? errno : write_errno;
      ::unlink(tmp.c_str());
      return std::unexpected(fmt::format("cannot write {}: {}", path.string(), std::strerror(e)));
    }
  }
  std::error_code ec;
  for (const auto& other : std::filesystem::directory_iterator(root, ec))
    if (other.path() != dir) std::filesystem::remove_all(other.path(), ec);
  return dir;
}

// WebKitWebDriver starts the program with WEBKIT_INSPECTOR_SERVER set; only then
// (and only in automation builds) is the view handed to a driver.
bool automation_requested() {
#if VOSTREL_AUTOMATION
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  return server && *server;
#else
  return false;
#endif
}

using ScriptReplyPtr = GOwned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using UserScriptPtr = GOwned<WebKitUserScript, webkit_user_script_unref>;
using AppInfoPtr = GOwned<WebKitApplicationInfo, webkit_application_info_unref>;

// The body of a reply: a stored file is read from the program file into memory
// that WebKit frees once it has read it, as the engine does with a site's files
// read from disk; anything else is static. nullptr when the program file cannot
// be read.
GOwned<GBytes, g_bytes_unref> served_bytes(const AssetReply& reply) {
  if (!reply.file || !reply.file->is_stored())
    return GOwned<GBytes, g_bytes_unref>(g_bytes_new_static(reply.body.data(), reply.body.size()));
  const std::size_t size = reply.file->size();
  GBufferPtr bytes(static_cast<unsigned char*>(g_malloc(size)));
  if (!embedded::read(*reply.file, {bytes.get(), size})) return nullptr;
  return GOwned<GBytes, g_bytes_unref>(g_bytes_new_take(bytes.release(), size));
}

GObjectPtr<GdkPixbuf> pixbuf_from_png(std::span<const unsigned char> png) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr))
    return nullptr;
  GdkPixbuf* out = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  return GObjectPtr<GdkPixbuf>(out ? GDK_PIXBUF(g_object_ref(out)) : nullptr);
}

}  // namespace

void open_with_system_handler(std::string url, std::function<void(std::string error)> done) {
  on_main([url = std::move(url), done = std::move(done)]() mutable {
    auto* cb = new std::function<void(std::string)>(std::move(done));
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(std::string)>> done(static_cast<std::function<void(std::string)>*>(data));
          GErrorSlot error;
          if (g_app_info_launch_default_for_uri_finish(result, error.out())) return (*done)({});
          std::string text = error ? error->message : "the URL could not be opened";
          log()->warn("opening an external link failed: {}", text);
          (*done)(std::move(text));
        },
        cb);
  });
}

[[noreturn]] void fatal(std::string_view message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

std::string BuildError::debug() const { return fmt::format("{}({})", kind, dump(json(message))); }

// How an answer text goes back to the page; run on the main loop, once.
using ReplySender = std::function<void(std::string text)>;

// The answer to one page message; replies exactly once, on the main loop.
class PendingReply {
 public:
  PendingReply(ReplySender send, AnswerWriter writer) : send_(std::move(send)), writer_(std::move(writer)) {}

  ~PendingReply() {
    if (!answered_.exchange(true)) post(json{{"err", "the call was dropped without an answer"}});
  }

  void answer(const Answer& a) {
    if (answered_.exchange(true)) return;
    if (a && writer_) return post_text("{\"ok\":" + writer_(*a) + "}");
    post(a ? json{{"ok", *a}} : json{{"err", a.error().is_string() ? a.error() : json(dump(a.error()))}});
  }

 private:
  void post(const json& body) { post_text(dump(body)); }
  // Runs once (answered_); the sender and the WebKit references it holds go
  // with the closure, which the main loop runs and destroys there, where WebKit
  // objects may be released.
  void post_text(std::string text) {
    on_main([send = std::move(send_), text = std::move(text)]() mutable { send(std::move(text)); });
  }

  ReplySender send_;
  AnswerWriter writer_;
  std::atomic<bool> answered_{false};
};

// The reply of a message that came through the script message handler: a
// JavaScript value of the message's script context.
ReplySender script_reply_sender(WebKitScriptMessageReply* reply, JSCContext* ctx) {
  auto refs = std::make_shared<std::pair<ScriptReplyPtr, GObjectPtr<JSCContext>>>(
      ScriptReplyPtr(webkit_script_message_reply_ref(reply)), GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(ctx))));
  return [refs](std::string text) {
    auto& [reply, ctx] = *refs;
    GObjectPtr<JSCValue> value(jsc_value_new_string(ctx.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
  };
}

ReplySender user_message_sender(WebKitUserMessage* message) {
  auto held = std::make_shared<GObjectPtr<WebKitUserMessage>>(WEBKIT_USER_MESSAGE(g_object_ref(message)));
  return [held](std::string text) {
    // A new message is floating; sending the reply sinks it.
    webkit_user_message_send_reply(held->get(),
                                   webkit_user_message_new(user_message::kMessage, user_message::bytes(text)));
  };
}

// The application handle: events go to the page through the main loop and wait
// in the gate until the page's bridge is ready. The events emitted between two
// turns of the main loop reach the page in as few batches as their bounds
// allow (event_gate.hpp), in order: through the page extension one user message
// each, else one script evaluation each.
class ShellHandle final : public AppHandle {
 public:
  void emit(std::string_view name, const json& payload) override {
    std::string event = event_text(name, payload);
    std::lock_guard lock(mu_);
    outbox_.push_back(std::move(event));
    if (!flush_scheduled_) {
      flush_scheduled_ = true;
      on_main([this] { flush(); });
    }
  }

  Result<std::filesystem::path> app_data_dir() const override { return default_app_data_dir(); }

  // Main loop only from here on.
  void attach(WebKitWebView* view) { view_ = view; }
  void page_started() { gate_.page_started(); }
  // `through_extension`: the page's bridge spoke through the page extension,
  // which then carries the events too.
  void page_ready(bool through_extension) {
    through_extension_ = through_extension;
    flush();
    send(gate_.page_ready());
  }

 private:
  void flush() {
    std::vector<std::string> emitted;
    {
      std::lock_guard lock(mu_);
      emitted.swap(outbox_);
      flush_scheduled_ = false;
    }
    std::vector<std::string> now;
    for (auto& event : emitted)
      if (gate_.offer(event)) now.push_back(std::move(event));
    send(std::move(now));
  }

  void send(std::vector<std::string> events) {
    if (!view_ || events.empty()) return;
    for (auto& batch : pack_events(std::move(events))) {
      if (through_extension_) {
        // No reply is wanted; the new message is floating and the call sinks it.
        webkit_web_view_send_message_to_page(
            view_, webkit_user_message_new(user_message::kEvents, user_message::owned_bytes(std::move(batch))), nullptr,
            nullptr, nullptr);
        continue;
      }
      // A batch is a JSON array, and so a JavaScript one.
      std::string script;
      script.reserve(batch.size() + 40);
      script.append("window.__VOSTREL_IPC_DELIVER__(").append(batch).append(");");
      std::string().swap(batch);
      webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  }

  std::mutex mu_;
  std::vector<std::string> outbox_;
  bool flush_scheduled_ = false;
  EventGate gate_;
  WebKitWebView* view_ = nullptr;
  bool through_extension_ = false;
};

// The one window ("main") with its webview.
class MainWindow {
 public:
  MainWindow(Context ctx, std::shared_ptr<ShellHandle> handle, InvokeHandler handler, AnswerWriter writer,
             std::vector<std::unique_ptr<Plugin>>& plugins)
      : ctx_(std::move(ctx)),
        handle_(std::move(handle)),
        handler_(std::move(handler)),
        writer_(std::move(writer)),
        plugins_(plugins) {}

  std::expected<void, BuildError> create() {
    const WindowConfig* cfg = ctx_.manifest.window("main");
    if (!cfg) return std::unexpected(BuildError{"Window", "the manifest has no window labelled main"});
    cfg_ = *cfg;
    automation_ = automation_requested();
    bridge_ =
        std::make_unique<PageBridge>(PageBridge::Options{&ctx_.capability, cfg_.label, &plugins_, std::move(handler_),
                                                         [this] { handle_->page_ready(through_extension_); }});

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), cfg_.title.c_str());
    gtk_window_set_role(GTK_WINDOW(window_), cfg_.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), cfg_.width, cfg_.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), cfg_.resizable);
    GdkGeometry geometry{};
    geometry.min_width = cfg_.min_width;
    geometry.min_height = cfg_.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    if (auto icon = pixbuf_from_png(ctx_.window_icon)) gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                       static_cast<MainWindow*>(self)->close();
                       return TRUE;  // the window goes once the page is done (close)
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

    GObjectPtr<WebKitWebsiteDataManager> data;
    if (auto dir = handle_->app_data_dir()) {
      // A real data folder: localStorage and cookies survive a restart.
      data.reset(webkit_website_data_manager_new("base-data-directory", (*dir / "webkit").c_str(),
                                                 "base-cache-directory", (cache_dir() / "webkit").c_str(), nullptr));
    } else {
      log()->warn("website data is not kept: {}", dir.error().message());
      data.reset(webkit_website_data_manager_new_ephemeral());
    }
    GObjectPtr<WebKitWebContext> web_owner(webkit_web_context_new_with_website_data_manager(data.get()));
    WebKitWebContext* web = web_owner.get();
    // Before the web process starts, which loads the page's end of the bridge.
    if (auto extensions = page_extension_dir()) {
      extension_dir_ = std::move(*extensions);
      webkit_web_context_set_web_extensions_directory(web, extension_dir_.c_str());
      GVariant* version = g_variant_new_string(std::string(build::kVersion).c_str());  // floating; the call sinks it
      webkit_web_context_set_web_extensions_initialization_user_data(web, version);
      g_signal_connect(web, "user-message-received", G_CALLBACK(&MainWindow::on_context_message), this);
    } else {
      log()->warn("the page extension is not used: {}; the page's bridge posts through the script message handler",
                  extensions.error());
    }
    webkit_web_context_register_uri_scheme(web, std::string(kAppScheme).c_str(), &MainWindow::on_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
    if (automation_) {
      webkit_web_context_set_automation_allowed(web, TRUE);
      g_signal_connect(web, "automation-started", G_CALLBACK(&MainWindow::on_automation_started), this);
    }

    GObjectPtr<WebKitUserContentManager> content_owner(webkit_user_content_manager_new());
    WebKitUserContentManager* content = content_owner.get();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "vostrel", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::vostrel", G_CALLBACK(&MainWindow::on_message), this);
    std::string bridge(ctx_.bridge_script);
    const char* allow[] = {"vostrel://localhost/*", nullptr};
    UserScriptPtr script(webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(content, script.get());

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                         "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
    handle_->attach(view_);

    g_signal_connect(view_, "user-message-received", G_CALLBACK(&MainWindow::on_user_message), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&MainWindow::on_process_terminated), this);
    if (automation_)
      g_signal_connect(view_, "close",
                       G_CALLBACK(+[](WebKitWebView*, gpointer self) { static_cast<MainWindow*>(self)->close(); }),
                       this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    std::string start = fmt::format("{}/{}", kAppOrigin, cfg_.url);
    webkit_web_view_load_uri(view_, start.c_str());
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }

  GtkWindow* window() const { return GTK_WINDOW(window_); }

  // Every way out (the window's close button, a driver closing it, a signal)
  // comes here. The page still holds work on a timer (the chat history is saved
  // a second after its last change), and the process ends with the window, so
  // the page's before-close hook is awaited first; never longer than
  // kCloseDeadline, so a page that hangs or has died cannot keep the program
  // open. Later calls change nothing: the window is already on its way out.
  void close() {
    if (closing_) return;
    closing_ = true;
    // Gone from the screen at once; the page keeps running while it finishes.
    gtk_widget_hide(window_);
    const char* current = webkit_web_view_get_uri(view_);
    if (!is_app_url(current ? current : "")) return finish_close();
    deadline_ = g_timeout_add(static_cast<guint>(kCloseDeadline.count()), &MainWindow::on_close_deadline, this);
    cancel_close_.reset(g_cancellable_new());
    webkit_web_view_call_async_javascript_function(view_, kBeforeCloseScript, -1, nullptr, nullptr, nullptr,
                                                   cancel_close_.get(), &MainWindow::on_page_done, this);
  }

 private:
  static constexpr std::chrono::milliseconds kCloseDeadline{2000};
  // Whatever the hook answers, or throws, the window closes; it only has to settle.
  static constexpr const char* kBeforeCloseScript =
      "const hook = window.__VOSTREL_BEFORE_CLOSE__;\n"
      "if (typeof hook === 'function') await hook();\n"
      "return true;";

  void finish_close() {
    if (closed_) return;
    closed_ = true;
    if (deadline_) g_source_remove(deadline_);
    deadline_ = 0;
    if (cancel_close_) g_cancellable_cancel(cancel_close_.get());
    gtk_widget_destroy(window_);  // "destroy" ends the main loop
  }

  static gboolean on_close_deadline(gpointer self_ptr) {
    auto* self = static_cast<MainWindow*>(self_ptr);
    self->deadline_ = 0;  // this source ends by returning G_SOURCE_REMOVE
    log()->warn("the page did not finish before the window closed ({} ms)", kCloseDeadline.count());
    self->finish_close();
    return G_SOURCE_REMOVE;
  }

  static void on_page_done(GObject* view, GAsyncResult* result, gpointer self_ptr) {
    GErrorSlot error;
    GObjectPtr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
    const bool cancelled = error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error && !cancelled) log()->warn("the page's before-close work failed: {}", error->message);
    if (!cancelled) static_cast<MainWindow*>(self_ptr)->finish_close();
  }

  static void on_scheme(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<MainWindow*>(self_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    AssetReply reply;
    if (is_app_url(uri ? uri : "")) {
      const char* path = webkit_uri_scheme_request_get_path(request);
      reply = resolve_asset(self->ctx_.assets, path ? path : "/");
    } else {
      reply = resolve_asset({}, "/");  // another host on our scheme: 404
    }
    auto bytes = served_bytes(reply);
    if (!bytes) {
      log()->warn("cannot read {} from the program file", reply.file->path);
      GOwned<GError, g_error_free> error(g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "the program file cannot be read"));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    GObjectPtr<GInputStream> body(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response_owner(
        webkit_uri_scheme_response_new(body.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    WebKitURISchemeResponse* response = response_owner.get();
    webkit_uri_scheme_response_set_status(response, reply.status, reply.status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, reply.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", self->ctx_.manifest.csp.c_str());
    soup_message_headers_append(headers, "Content-Type", reply.mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
  }

  // A message through the script message handler: what a page posts to
  // window.webkit.messageHandlers.vostrel itself, or the bridge's own where the
  // page extension is not there.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self_ptr) {
    // Anything but a text is refused like any other malformed message.
    std::string text;
    if (jsc_value_is_string(value)) text = GCharsPtr(jsc_value_to_string(value)).get();
    static_cast<MainWindow*>(self_ptr)->receive(text, script_reply_sender(reply, jsc_value_get_context(value)), false);
    return TRUE;
  }

  // A message through the page extension, the bridge's usual way.
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self_ptr) {
    if (std::string_view(webkit_user_message_get_name(message)) != user_message::kMessage) return FALSE;
    static_cast<MainWindow*>(self_ptr)->receive(user_message::text_of(message), user_message_sender(message), true);
    return TRUE;
  }

  void receive(std::string_view text, ReplySender send, bool through_extension) {
    auto pending = std::make_shared<PendingReply>(std::move(send), writer_);
    Respond respond = [pending](Answer a) { pending->answer(a); };

    const char* current = webkit_web_view_get_uri(view_);
    if (!is_app_url(current ? current : "")) {
      respond(error_answer(AppError::other("only the app's own pages may invoke commands")));
      return;
    }
    through_extension_ = through_extension;  // read by the ready callback inside handle()
    // The bridge answers every message itself; should anything still throw
    // (memory running out on a huge message), it must not unwind through GTK.
    try {
      bridge_->handle(text, respond);
    } catch (...) {
      log()->warn("a page message failed: {}", describe_panic(std::current_exception()));
      respond(error_answer(AppError::other(describe_panic(std::current_exception()))));
    }
  }

  // The page extension found itself of another version than the program and
  // stays unused (page_extension.cpp).
  static gboolean on_context_message(WebKitWebContext*, WebKitUserMessage* message, gpointer self_ptr) {
    if (std::string_view(webkit_user_message_get_name(message)) != user_message::kExtensionRefused) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    const char* theirs =
        params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING) ? g_variant_get_string(params, nullptr) : "";
    log()->warn(
        "the page extension in {} is of version {}, not {}: it is not used, and the page's bridge posts through "
        "the script message handler",
        static_cast<MainWindow*>(self_ptr)->extension_dir_.string(), theirs, build::kVersion);
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_blob_url(target)) {
      // A download link to bytes the page made: saved (under the link's file name, in
      // the user's download folder) rather than refused as a foreign address.
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (is_app_url(target) || target == "about:blank" || target == "about:srcdoc"))
      return FALSE;  // the default: go ahead
    // The window never leaves the app's origin and opens no second window; web
    // links go to the system browser instead.
    webkit_policy_decision_ignore(decision);
    if (auto openable = openable_url(target)) open_with_system_handler(std::move(*openable), [](std::string) {});
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<MainWindow*>(self_ptr)->handle_->page_started();
  }

  static gboolean on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    log()->warn("the page's web process ended (reason {}); reloading", static_cast<int>(reason));
    webkit_web_view_reload(view);
    return FALSE;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
    AppInfoPtr info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), "vostrel");
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(std::string(build::kVersion).c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info.get(), major, minor, micro);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(
        session, "create-web-view",
        G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) { return static_cast<MainWindow*>(p)->view_; }), self_ptr);
  }

 private:
  Context ctx_;
  WindowConfig cfg_;
  std::shared_ptr<ShellHandle> handle_;
  InvokeHandler handler_;  // moved into bridge_ by create()
  AnswerWriter writer_;
  std::vector<std::unique_ptr<Plugin>>& plugins_;
  std::unique_ptr<PageBridge> bridge_;
  bool through_extension_ = false;       // the way the message being handled came
  std::filesystem::path extension_dir_;  // where the web process loads the page extension from
  bool automation_ = false;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool closing_ = false;
  bool closed_ = false;
  guint deadline_ = 0;
  GObjectPtr<GCancellable> cancel_close_;
};

struct App::Impl {
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::map<std::type_index, std::shared_ptr<void>> state;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<Tray> tray;
  Manifest manifest;
};

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::App(App&&) noexcept = default;
App::~App() = default;

void App::run() {
  // A signal to end (the session logging out, Ctrl+C in a terminal) closes the
  // window the same way its close button does.
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        signal,
        +[](gpointer window) -> gboolean {
          static_cast<MainWindow*>(window)->close();
          return G_SOURCE_CONTINUE;
        },
        impl_->window.get());
  gtk_main();
  // The loop ends when the window is gone: the process ends with it, whatever
  // commands are still in flight (the runtime's threads are not joined). Runs
  // still going would leave their agents running and their MCP files, which
  // hold an agent key, on disk: end them first.
  end_runs_for_exit(std::chrono::seconds(2));
  std::fflush(nullptr);
  std::_Exit(0);
}

Builder::Builder(Runtime& runtime) : runtime_(runtime), handle_(std::make_shared<ShellHandle>()) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> value, const char* name) {
  if (state_.contains(type)) fatal(fmt::format("state for type '{}' is already being managed", name));
  state_.emplace(type, std::move(value));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::answer_writer(AnswerWriter writer) {
  writer_ = std::move(writer);
  return *this;
}

std::shared_ptr<AppHandle> Builder::handle() const { return handle_; }

std::expected<App, BuildError> Builder::build(Context context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(BuildError{"Display", fmt::format("cannot open display: {}", display ? display : "")});
  }
  auto impl = std::make_unique<App::Impl>();
  impl->manifest = context.manifest;
  impl->plugins = std::move(plugins_);
  impl->state = std::move(state_);
  PluginContext pctx{handle_, &runtime_, &impl->manifest};
  for (auto& p : impl->plugins) p->setup(pctx);

  std::optional<TrayConfig> tray_cfg = context.manifest.tray;
  auto tray_icon = context.tray_icon;
  impl->window =
      std::make_unique<MainWindow>(std::move(context), handle_, std::move(handler_), std::move(writer_), impl->plugins);
  if (auto made = impl->window->create(); !made) return std::unexpected(made.error());
  if (tray_cfg) impl->tray = Tray::create(*tray_cfg, tray_icon, cache_dir());
  return App(std::move(impl));
}

}  // namespace vostrel::shell
