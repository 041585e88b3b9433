#include "plugins.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include <asio/post.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "app/settings.hpp"
#include "app/store.hpp"
#include "runner/process_commands.hpp"
#include "updater.hpp"
#include "url_policy.hpp"

namespace vostrel::shell {

namespace {

using nlohmann::json;

constexpr std::string_view kNotTheSettingsFile = "Only the settings file \"vostrel.json\" can be opened as a store.";

// A failed plugin command, as the page receives it (the command table's form).
Answer fail(const AppError& error) { return error_answer(error); }
Answer fail(std::string text) { return error_answer(AppError::other(std::move(text))); }

// A required text argument of a plugin command, refused with the same argument
// error as the app's commands.
Result<std::string> text_arg(const json& args, std::string_view cmd, std::string_view key) {
  if (!args.is_object() || !args.contains(key))
    return std::unexpected(argument_error(key, cmd, fmt::format("command {} missing required key {}", cmd, key)));
  const json& v = args.at(std::string(key));
  if (!v.is_string())
    return std::unexpected(argument_error(key, cmd, fmt::format("expected a text, found {}", v.type_name())));
  return v.get<std::string>();
}

// Runs `job` (returning a Result<json>) on the blocking pool: store and updater work
// touches the disk and the network and must not hold up the main loop.
template <class F>
void on_blocking(const PluginContext& ctx, Respond respond, F job) {
  asio::post(ctx.runtime->blocking(), [respond = std::move(respond), job = std::move(job)]() mutable {
    Answer answer;
    try {
      answer = to_answer(job());
    } catch (...) {
      answer = fail(describe_panic(std::current_exception()));
    }
    respond(std::move(answer));
  });
}

class ShellPlugin final : public Plugin {
 public:
  explicit ShellPlugin(UrlOpener opener) : opener_(std::move(opener)) {}
  std::string_view name() const override { return "shell"; }

  bool invoke(std::string_view command, json args, Respond respond) override {
    if (command == "open") {
      auto url = text_arg(args, command, "path");
      if (!url) return respond(fail(std::move(url.error()))), true;
      auto openable = openable_url(*url);
      if (!openable) return respond(fail("only http, https and mailto URLs can be opened")), true;
      opener_(std::move(*openable), [respond = std::move(respond)](std::string error) {
        respond(error.empty() ? Answer(json(nullptr)) : fail(std::move(error)));
      });
      return true;
    }
    if (command == "execute" || command == "spawn") {
      // No program is in scope: the page can never start a process.
      std::string program = args.is_object() && args.contains("program") && args["program"].is_string()
                                ? args["program"].get<std::string>()
                                : std::string();
      respond(fail(fmt::format("program not allowed on the configured shell scope: {}", program)));
      return true;
    }
    if (command == "kill") {
      respond(fail("no process was spawned by the shell plugin"));
      return true;
    }
    return false;
  }

 private:
  UrlOpener opener_;
};

class StorePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "store"; }

  bool invoke(std::string_view command, json args, Respond respond) override {
    static constexpr std::string_view known[] = {"load", "get", "set", "delete", "clear", "save"};
    if (std::find(std::begin(known), std::end(known), command) == std::end(known)) return false;
    auto job = [this, command = std::string(command), args = std::move(args)]() mutable -> Result<json> {
      auto path = text_arg(args, command, "path");
      if (!path) return std::unexpected(std::move(path.error()));
      // The page keeps its keys in the settings file and nowhere else. Any other
      // name in the app-data folder is a file of the back end's (the MCP folder,
      // the Gemini policy, the temporary files of an atomic write) that a store
      // of that name would shadow, replace or have swept away.
      if (*path != kSettingsFile) return std::unexpected(AppError::other(std::string(kNotTheSettingsFile)));
      auto store = open_store(*ctx_.app, *path);
      if (!store) return std::unexpected(std::move(store.error()));
      KvStore& s = **store;
      if (command == "load") return json(nullptr);
      if (command == "save") {
        if (auto saved = s.save(); !saved) return std::unexpected(std::move(saved.error()));
        return json(nullptr);
      }
      if (command == "clear") {
        s.clear();
        return json(nullptr);
      }
      auto key = text_arg(args, command, "key");
      if (!key) return std::unexpected(std::move(key.error()));
      if (command == "get") return s.get(*key).value_or(json(nullptr));
      if (command == "delete") return json(s.remove(*key));
      // set: an absent value stores null, as JSON.stringify drops undefined. The value
      // moves into the store: a chat history can be tens of megabytes.
      s.set(*key, args.contains("value") ? std::move(args["value"]) : json(nullptr));
      return json(nullptr);
    };
    on_blocking(ctx_, std::move(respond), std::move(job));
    return true;
  }
};

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }

  bool invoke(std::string_view command, json /*args*/, Respond respond) override {
    if (command != "check" && command != "download" && command != "install" && command != "download_and_install")
      return false;
    on_blocking(ctx_, std::move(respond), [this, command = std::string(command)]() -> Result<json> {
      const auto& cfg = ctx_.manifest->updater;
      if (command == "check") {
        // Without a key no download can ever be verified, so none would install:
        // offering the update would only ask the user the same question at every
        // start and fail each time. Say so once in the log instead.
        if (cfg.pubkey.empty()) {
          std::call_once(no_key_logged_, [] {
            logger("vostrel::shell::updater")
                ->warn("no update public key configured: updates are not offered by this build");
          });
          return json(nullptr);
        }
        auto found = check_for_update(cfg, ctx_.manifest->version);
        if (!found) return std::unexpected(std::move(found.error()));
        std::lock_guard lock(mu_);
        pending_ = *found;
        if (!pending_) return json(nullptr);
        return json{{"version", pending_->version},
                    {"currentVersion", ctx_.manifest->version},
                    {"date", pending_->pub_date.empty() ? json(nullptr) : json(pending_->pub_date)},
                    {"body", pending_->notes.empty() ? json(nullptr) : json(pending_->notes)}};
      }
      std::optional<UpdateInfo> update;
      {
        std::lock_guard lock(mu_);
        update = pending_;
      }
      if (!update) return std::unexpected(AppError::other("no update available: run check first"));
      if (command == "download") {
        auto pkg = download_update(*update, cfg.pubkey);
        if (!pkg) return std::unexpected(std::move(pkg.error()));
        std::lock_guard lock(mu_);
        downloaded_ = std::move(*pkg);
        return json(nullptr);
      }
      if (command == "install") {
        std::optional<std::filesystem::path> pkg;
        {
          std::lock_guard lock(mu_);
          pkg = downloaded_;
        }
        if (!pkg) return std::unexpected(AppError::other("no update downloaded"));
        if (auto done = install_update(*pkg); !done) return std::unexpected(std::move(done.error()));
        return json(nullptr);
      }
      auto pkg = download_update(*update, cfg.pubkey);
      if (!pkg) return std::unexpected(std::move(pkg.error()));
      if (auto done = install_update(*pkg); !done) return std::unexpected(std::move(done.error()));
      return json(nullptr);
    });
    return true;
  }

 private:
  std::mutex mu_;
  std::once_flag no_key_logged_;
  std::optional<UpdateInfo> pending_;
  std::optional<std::filesystem::path> downloaded_;
};

class ProcessPlugin final : public Plugin {
 public:
  explicit ProcessPlugin(std::function<std::string()> restart) : restart_(std::move(restart)) {}
  std::string_view name() const override { return "process"; }

  bool invoke(std::string_view command, json /*args*/, Respond respond) override {
    if (command != "restart") return false;
    respond(fail(restart_()));  // reached only when the relaunch failed
    return true;
  }

 private:
  std::function<std::string()> restart_;
};

}  // namespace

std::unique_ptr<Plugin> make_shell_plugin(UrlOpener opener) { return std::make_unique<ShellPlugin>(std::move(opener)); }
std::unique_ptr<Plugin> make_store_plugin() { return std::make_unique<StorePlugin>(); }
std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }
std::unique_ptr<Plugin> make_process_plugin(std::function<std::string()> restart) {
  return std::make_unique<ProcessPlugin>(std::move(restart));
}

namespace {

// The parent of process `pid` as /proc tells it; 0 when it is gone.
pid_t parent_of(const std::string& pid) {
  // Read with plain calls: a process that ends meanwhile makes the read fail,
  // which a stream would throw for.
  std::string text(1024, '\0');
  int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = ::read(fd, text.data(), text.size() - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text.resize(static_cast<std::size_t>(n));
  // "pid (comm) state ppid ...": the name may hold blanks and parentheses, so
  // the fields are read after its last ")".
  auto close = text.rfind(')');
  char state = 0;
  int ppid = 0;
  if (close == std::string::npos || std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return 0;
  return static_cast<pid_t>(ppid);
}

// The process ids whose parent is this process.
std::vector<pid_t> direct_children() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    if (parent_of(name) == getpid()) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// Through the system calls: glibc 2.36 declares its wrappers without C linkage.
int pidfd_open_of(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
void pidfd_signal(int pidfd, int signal) { ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0); }

// Ends and reaps every child of this process: asked with SIGTERM, killed once
// `limit` has passed. A child that another thread reaps first is simply gone.
void end_children(std::chrono::milliseconds limit) {
  struct Child {
    pid_t pid;
    int pidfd;
  };
  std::vector<Child> children;
  for (pid_t pid : direct_children()) {
    // The pid file descriptor pins the process: from here on no signal can reach
    // another process that took over a number freed in the meantime. The pid is
    // checked to be a child of ours again once it is pinned.
    int pidfd = pidfd_open_of(pid);
    if (pidfd < 0) continue;
    if (parent_of(std::to_string(pid)) != getpid()) {
      ::close(pidfd);
      continue;
    }
    pidfd_signal(pidfd, SIGTERM);
    children.push_back({pid, pidfd});
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const Child& c : children) {
    // Readable once the child has ended (a zombie included).
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ended{c.pidfd, POLLIN, 0};
    if (poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) pidfd_signal(c.pidfd, SIGKILL);
    while (waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(c.pidfd);
  }
}

// Every descriptor above standard error closes when the new image starts: what
// this image opened (WebKit's sockets, the runtime's pipes, files) means nothing
// to the next one, which would hold them for its whole life. Marked rather than
// closed here, as other threads may still be using them until the exec.
void close_on_exec_above_stderr() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  std::vector<int> fds;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::atoi(entry.path().filename().c_str());
    if (fd > 2) fds.push_back(fd);
  }
  for (int fd : fds) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

std::string relaunch_self() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return fmt::format("cannot find the running program: {}", std::strerror(errno));
  self[n] = '\0';
  // Checked before anything is ended: a program that cannot start leaves this
  // one as it was.
  if (access(self, X_OK) != 0) return fmt::format("cannot start {}: {}", self, std::strerror(errno));
  // The new program knows nothing of this one's runs: end them as an exit does,
  // or their agents would go on working and their MCP files, which hold an
  // agent key, would stay on disk.
  end_runs_for_exit(std::chrono::seconds(2));
  // The new image keeps the process id, and with it this image's children
  // (WebKit's processes, the agents just killed): nothing in it knows them, so
  // each would end as a zombie it never reaps. They go first, which also lets
  // go of the website data before the new image's WebKit opens it.
  end_children(std::chrono::seconds(2));
  close_on_exec_above_stderr();
  std::fflush(nullptr);
  char* argv[] = {self, nullptr};
  execv(self, argv);
  return fmt::format("cannot start {}: {}", self, std::strerror(errno));
}

}  // namespace vostrel::shell
