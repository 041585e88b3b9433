/*
 * Starts helper daemons with posix_spawnp, each in its own process group, and talks to them over
 * D-Bus with synchronous GDBus calls. PrivateBus runs dbus-daemon from a generated config and
 * reads its address from a pipe. Keyring starts gnome-keyring-daemon on that bus and waits until
 * it owns org.freedesktop.secrets, then each of its helpers opens a fresh connection per use.
 * SilentSecretService takes that name itself and holds every call on a thread of its own.
 * SecretServiceSession builds these under a temporary folder and points this process's environment
 * at them through ScopedEnv, which restores each variable it touched.
 */
#include "desktop_session.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace vostrel::test {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Spawns `argv` with exactly `env`, stdin from `stdin_fd` (or /dev/null), fd 3
// to `fd3` when given, stdout and stderr into `log`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdin_fd, int fd3,
            const std::filesystem::path& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 leaves the new descriptor without close-on-exec, so the O_CLOEXEC pipe ends passed in
  // reach the child only as fd 0 and fd 3.
  if (stdin_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The actions run in order: stdout opens the log first and stderr then becomes a copy of it, so
  // both streams share one appending file.
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, fd3, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so nothing it starts outlives the test.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group id 0 makes the child's pid its group id, which stop relies on when it signals the
  // negative pid.
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns an error number instead of setting errno; envp, built above, is the
  // child's whole environment.
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) fail("cannot start " + argv[0]);
  return pid;
}

// Sends SIGTERM to the whole group, then reaps only the leader; a pid of zero or below, as left
// when nothing started, is skipped.
void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  int status;
  ::waitpid(pid, &status, 0);
}

GDBusConnection* connect(const std::string& address) {
  GError* err = nullptr;
  auto* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!c) {
    std::string msg = err->message;
    g_error_free(err);
    fail("cannot connect to " + address + ": " + msg);
  }
  g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

// Calls the secrets service by its well-known name with a 10 s limit, so a hung owner throws
// instead of blocking; the caller owns and must unref the result.
GVariant* call(GDBusConnection* c, const char* path, const char* iface, const char* method, GVariant* args,
               const char* reply_type) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.secrets", path, iface, method, args,
                                            reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            10000, nullptr, &err);
  if (!r) {
    std::string msg = err->message;
    g_error_free(err);
    fail(std::string(method) + " failed: " + msg);
  }
  return r;
}

// The &o format borrows the path from r, so it is copied before r is released.
std::string default_collection(GDBusConnection* c) {
  GVariant* r = call(c, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                     g_variant_new("(s)", "default"), "(o)");
  const char* path;
  g_variant_get(r, "(&o)", &path);
  std::string out = path;
  g_variant_unref(r);
  return out;
}

// SearchItems splits matches into unlocked and locked paths; both are collected so items in a
// locked collection still count.
std::vector<std::string> search(GDBusConnection* c, std::string_view account) {
  GVariantBuilder attrs;
  g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attrs, "{ss}", "service", "com.vostrel.hub");
  g_variant_builder_add(&attrs, "{ss}", "account", std::string(account).c_str());
  GVariant* r = call(c, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
                     g_variant_new("(a{ss})", &attrs), "(aoao)");
  GVariantIter *unlocked, *locked;
  g_variant_get(r, "(aoao)", &unlocked, &locked);
  std::vector<std::string> out;
  const char* p;
  while (g_variant_iter_next(unlocked, "&o", &p)) out.emplace_back(p);
  while (g_variant_iter_next(locked, "&o", &p)) out.emplace_back(p);
  g_variant_iter_free(unlocked);
  g_variant_iter_free(locked);
  g_variant_unref(r);
  return out;
}

}  // namespace

// The listen address names only a folder, so the daemon picks the socket name; no service folders
// are configured, so nothing is activated on demand.
PrivateBus::PrivateBus(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  auto config = dir / "bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir="
                        << dir.string()
                        << "</listen><auth>EXTERNAL</auth>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
  // The daemon gets only PATH, runs in the foreground so pid_ is the daemon itself, and prints its
  // address to fd 3.
  pid_ = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=3"},
               {"PATH=/usr/bin:/bin"}, -1, fds[1], dir / "bus.log");
  ::close(fds[1]);
  // The daemon writes its address once it listens.
  std::string line;
  char buf[512];
  // The write end is closed above, so a daemon that dies gives EOF; a 10 s poll timeout, an error
  // or EOF ends the loop.
  while (line.find('\n') == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (line.find('\n') == std::string::npos) {
    // A constructor that throws never runs its destructor, so the daemon is stopped here by hand.
    stop(pid_);
    fail("dbus-daemon did not start");
  }
  address_ = line.substr(0, line.find('\n'));
}

PrivateBus::~PrivateBus() { stop(pid_); }

// Uses a fresh main context pushed as this thread's default, so the watch and timer callbacks run
// only in the loop below; whichever fires first ends it.
bool PrivateBus::wait_for_name(std::string_view name, int timeout_ms) const {
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  GDBusConnection* c = connect(address_);
  bool owned = false, timed_out = false;
  std::string wanted(name);
  guint watch = g_bus_watch_name_on_connection(
      c, wanted.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer p) { *static_cast<bool*>(p) = true; }, nullptr, &owned,
      nullptr);
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_ms));
  g_source_set_callback(
      timer,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out, nullptr);
  g_source_attach(timer, ctx);
  while (!owned && !timed_out) g_main_context_iteration(ctx, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_bus_unwatch_name(watch);
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  return owned;
}

// HOME, every XDG folder and the session bus all point inside home or at the private bus, so the
// daemon never uses the user's own keyring.
Keyring::Keyring(const PrivateBus& bus, const std::filesystem::path& home, std::string_view password) : bus_(bus) {
  for (auto sub : {"data", "config", "cache", "runtime"}) std::filesystem::create_directories(home / sub);
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) fail("pipe");
  pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
               {"PATH=/usr/bin:/bin", "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address()},
               in[0], -1, home / "keyring.log");
  ::close(in[0]);
  // With --unlock the daemon reads the password from stdin; closing the write end after it gives
  // the daemon end of input.
  std::string pw(password);
  (void)!::write(in[1], pw.data(), pw.size());
  ::close(in[1]);
  // The daemon is up only once it owns org.freedesktop.secrets; on failure its log goes into the
  // exception text.
  if (!bus.wait_for_name("org.freedesktop.secrets")) {
    stop(pid_);
    std::ifstream log(home / "keyring.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    fail("gnome-keyring-daemon did not come up on the private bus: " + text);
  }
}

Keyring::~Keyring() { stop(pid_); }

void Keyring::lock_default_collection() const {
  GDBusConnection* c = connect(bus_.address());
  auto path = default_collection(c);
  GVariantBuilder objs;
  g_variant_builder_init(&objs, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&objs, "o", path.c_str());
  g_variant_unref(call(c, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                       g_variant_new("(ao)", &objs), "(aoo)"));
  g_object_unref(c);
}

// Opens a plain session, so the secret travels unencrypted with empty parameters, and copies the
// session path before its reply is released.
void Keyring::store_raw_item(std::string_view account, std::string_view secret_bytes) const {
  GDBusConnection* c = connect(bus_.address());
  GVariant* s = call(c, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                     g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
  GVariant* out;
  const char* session;
  g_variant_get(s, "(v&o)", &out, &session);
  std::string session_path = session;
  g_variant_unref(out);
  g_variant_unref(s);

  GVariantBuilder attrs;
  g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attrs, "{ss}", "service", "com.vostrel.hub");
  g_variant_builder_add(&attrs, "{ss}", "account", std::string(account).c_str());
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // The label is account plus .com.vostrel.hub, so account a1 gives a1.com.vostrel.hub, which
  // item_label can read back.
  g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Item.Label",
                        g_variant_new_string((std::string(account) + ".com.vostrel.hub").c_str()));
  g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Item.Attributes", g_variant_builder_end(&attrs));
  GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret_bytes.data(), secret_bytes.size(), 1);
  GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
  GVariant* secret = g_variant_new("(o@ay@ays)", session_path.c_str(), params, value, "text/plain");
  auto collection = default_collection(c);
  // The final TRUE asks CreateItem to replace an item with the same attributes instead of adding a
  // second; the returned item and prompt paths are discarded.
  g_variant_unref(call(c, collection.c_str(), "org.freedesktop.Secret.Collection", "CreateItem",
                       g_variant_new("(a{sv}@(oayays)b)", &props, secret, TRUE), "(oo)"));
  g_object_unref(c);
}

int Keyring::count_items(std::string_view account) const {
  GDBusConnection* c = connect(bus_.address());
  auto n = static_cast<int>(search(c, account).size());
  g_object_unref(c);
  return n;
}

// The label is read only when exactly one item matches, so both none and several give an empty
// string.
std::string Keyring::item_label(std::string_view account) const {
  GDBusConnection* c = connect(bus_.address());
  auto items = search(c, account);
  std::string label;
  if (items.size() == 1) {
    GVariant* r = call(c, items[0].c_str(), "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Label"), "(v)");
    GVariant* v;
    g_variant_get(r, "(v)", &v);
    label = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    g_variant_unref(r);
  }
  g_object_unref(c);
  return label;
}

// loop runs on ctx in the member thread; held keeps a reference to each unanswered call for as
// long as the service lives.
struct SilentSecretService::Impl {
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  GDBusConnection* conn = nullptr;
  GDBusNodeInfo* node = nullptr;
  std::vector<GDBusMethodInvocation*> held;
  std::thread thread;
};

// Pushing ctx before registering the object ties its method calls to ctx, so the loop on the
// member thread dispatches them, not the constructing thread.
SilentSecretService::SilentSecretService(const PrivateBus& bus) : impl_(std::make_unique<Impl>()) {
  auto* impl = impl_.get();
  g_main_context_push_thread_default(impl->ctx);
  impl->conn = connect(bus.address());
  impl->node = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.freedesktop.Secret.Service'>"
      "<method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
      "<arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
      "</interface></node>",
      nullptr);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         GDBusMethodInvocation* inv, gpointer p) {
        // Keep the call and never answer it.
        static_cast<Impl*>(p)->held.push_back(static_cast<GDBusMethodInvocation*>(g_object_ref(inv)));
      },
      nullptr,
      nullptr,
      {}};
  g_dbus_connection_register_object(impl->conn, "/org/freedesktop/secrets", impl->node->interfaces[0], &vtable, impl,
                                    nullptr, nullptr);
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      impl->conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
  if (r) g_variant_unref(r);
  if (err) g_error_free(err);
  g_main_context_pop_thread_default(impl->ctx);
  impl->thread = std::thread([impl] {
    g_main_context_push_thread_default(impl->ctx);
    g_main_loop_run(impl->loop);
    g_main_context_pop_thread_default(impl->ctx);
  });
}

// Quits and joins the loop thread before touching held, so no late call is added while the held
// invocations are released.
SilentSecretService::~SilentSecretService() {
  g_main_loop_quit(impl_->loop);
  impl_->thread.join();
  for (auto* inv : impl_->held) g_object_unref(inv);
  g_dbus_connection_close_sync(impl_->conn, nullptr, nullptr);
  g_object_unref(impl_->conn);
  g_dbus_node_info_unref(impl_->node);
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->ctx);
}

// A saved value is written back and a nullopt unsets the variable.
ScopedEnv::~ScopedEnv() {
  for (auto& [name, value] : saved_) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
}

// Only the first call for a name records anything: set A=1 then set A=2 still restores A's value
// from before both.
void ScopedEnv::remember(const std::string& name) {
  if (saved_.contains(name)) return;
  const char* v = std::getenv(name.c_str());
  saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

ScopedEnv& ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
  return *this;
}

ScopedEnv& ScopedEnv::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
  return *this;
}

SecretServiceSession::SecretServiceSession(SecretServiceMode mode) {
  auto runtime = tmp_ / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  // Nothing may fall back to the user's own session.
  env_.unset("DISPLAY").unset("WAYLAND_DISPLAY").set("XDG_RUNTIME_DIR", runtime.string());
  // kNoBus leaves no bus address and no bus file in the fresh runtime folder; only kKeyring starts
  // a keyring daemon on the private bus.
  if (mode == SecretServiceMode::kNoBus) {
    env_.unset("DBUS_SESSION_BUS_ADDRESS");
    return;
  }
  bus_ = std::make_unique<PrivateBus>(tmp_ / "bus");
  env_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  if (mode == SecretServiceMode::kKeyring) keyring_ = std::make_unique<Keyring>(*bus_, tmp_ / "home");
}

// The keyring refers to the bus, so it stops first; both daemons stop before env_, the last member
// declared and so the first destroyed, restores the environment.
SecretServiceSession::~SecretServiceSession() {
  keyring_.reset();
  bus_.reset();
}

}  // namespace vostrel::test
