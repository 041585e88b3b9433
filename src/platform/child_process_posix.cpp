// The child process on Linux: posix_spawn into a process group of its own,
// pipes, a pidfd to await the exit, SIGKILL to the group.
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <limits>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <fmt/format.h>

#include "core/utf8.hpp"
#include "platform/thread_signals.hpp"

extern char** environ;

namespace vostrel::platform {

using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

namespace {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

AppError spawn_error(std::string_view cause) { return AppError::shell(fmt::format("Failed to spawn bash: {}", cause)); }

// Closes the descriptors it holds unless they were released.
struct FdPair {
  int fd[2] = {-1, -1};
  ~FdPair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  int release(int i) { return std::exchange(fd[i], -1); }
};

// Owns the posix_spawn attribute objects for the span of one spawn.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The inherited environment with `extra` set over it, in order.
std::vector<std::string> build_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : extra) {
    std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
    env.push_back(prefix + value);
  }
  return env;
}

// MAX_ARG_STRLEN: one argument or environment entry, its terminating NUL included.
constexpr std::size_t kMaxStartString = 131072 - 1;
// Room kept in the argument space for what the sizes below do not count: the
// program's path, the tool's flags and the script.
constexpr std::size_t kArgSpaceMargin = 64 * 1024;

// What one string costs in the argument space: its bytes, its NUL, its pointer.
std::size_t arg_space(std::size_t len) { return len + 1 + sizeof(char*); }

}  // namespace

const std::string_view StartLimits::unit = "bytes";

std::size_t StartLimits::size_of(std::string_view value) { return value.size(); }

std::size_t StartLimits::max_variable(std::string_view name) { return kMaxStartString - name.size() - 1; }

std::size_t StartLimits::max_argument() { return kMaxStartString; }

bool StartLimits::fit(const std::vector<std::pair<std::string, std::string>>& env,
                      const std::vector<std::string_view>& forwarded) {
  // The program the script starts gets the whole environment again, and the
  // forwarded texts as arguments: that start is the larger of the two.
  std::size_t space = kArgSpaceMargin;
  for (char** e = environ; e && *e; ++e) space += arg_space(std::strlen(*e));
  for (const auto& [name, value] : env) {
    const std::size_t len = name.size() + 1 + value.size();
    if (len > kMaxStartString) return false;
    space += arg_space(len);
  }
  for (std::string_view arg : forwarded) {
    if (arg.size() > kMaxStartString) return false;
    space += arg_space(arg.size());
  }
  const long arg_max = ::sysconf(_SC_ARG_MAX);
  return arg_max <= 0 || space <= static_cast<std::size_t>(arg_max);
}

// -------------------------------------------------------------- ChildProcess

namespace {

// The leaders of the children not reaped yet. A leader leaves the set before it
// is reaped: after that its number may be reused, and must not be signalled.
struct LiveGroups {
  std::mutex mu;
  std::set<pid_t> leaders;
};
LiveGroups& live_groups() {
  static auto* groups = new LiveGroups;  // never destroyed: used until the process exits
  return *groups;
}
void forget_group(pid_t leader) {
  std::lock_guard lock(live_groups().mu);
  live_groups().leaders.erase(leader);
}

}  // namespace

void ChildProcess::kill_every_group() noexcept {
  std::lock_guard lock(live_groups().mu);
  for (pid_t leader : live_groups().leaders) ::kill(-leader, SIGKILL);
}

struct ChildProcess::Native {
  std::optional<asio::posix::stream_descriptor> pidfd;  // readable once the child has exited
};

ChildProcess::ChildProcess(asio::any_io_executor ex, ProcessId pid, std::unique_ptr<Native> native)
    : ex_(std::move(ex)), pid_(pid), native_(std::move(native)) {}

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(asio::any_io_executor ex, const SpawnOptions& options) {
  if (has_nul(options.script) || has_nul(options.working_dir.native()))
    return std::unexpected(spawn_error("nul byte found in provided data"));
  for (const auto& [name, value] : options.env)
    if (has_nul(name) || has_nul(value) || name.empty() || name.find('=') != std::string::npos)
      return std::unexpected(spawn_error("nul byte found in provided data"));

  FdPair out, err;
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0)
    return std::unexpected(spawn_error(os_error_text(errno)));

  SpawnSetup setup;
  // Own process group, so a kill reaches everything the agent starts. The
  // runtime's threads block every signal and we may ignore some; the agent
  // must start with the defaults, or it could not be stopped by its own tools.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);

  // A prompt file is opened here, not in the child, so a file that cannot be
  // read fails the start with its own reason.
  FdPair in;
  if (options.stdin_file) {
    in.fd[0] = ::open(options.stdin_file->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in.fd[0] < 0) return std::unexpected(spawn_error(os_error_text(errno)));
    posix_spawn_file_actions_adddup2(&setup.actions, in.fd[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err.fd[1], 2);
  if (!options.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_dir.c_str());

  std::vector<std::string> env = build_environment(options.env);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string arg0 = "bash", arg1 = "-c", script = options.script;
  char* argv[] = {arg0.data(), arg1.data(), script.data(), nullptr};

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "bash", &setup.actions, &setup.attr, argv, envp.data());
  if (rc != 0) return std::unexpected(spawn_error(os_error_text(rc)));

  {
    std::lock_guard lock(live_groups().mu);
    live_groups().leaders.insert(pid);
  }
  ::close(out.release(1));
  ::close(err.release(1));
  auto native = std::make_unique<Native>();
  if (int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); pidfd >= 0) native->pidfd.emplace(ex, pidfd);
  std::unique_ptr<ChildProcess> child(new ChildProcess(ex, pid, std::move(native)));
  child->stdout_ = std::make_unique<LineReader>(ex, out.release(0));
  child->stderr_ = std::make_unique<LineReader>(ex, err.release(0));
  return child;
}

ChildProcess::~ChildProcess() {
  if (status_) return;
  kill_group();
  forget_group(static_cast<pid_t>(pid_));
  int st = 0;
  while (::waitpid(static_cast<pid_t>(pid_), &st, 0) < 0 && errno == EINTR) {
  }
}

void ChildProcess::kill_group() noexcept {
  // Once the leader is reaped its number may be reused, so only signal before.
  if (!status_) ::kill(-static_cast<pid_t>(pid_), SIGKILL);
}

bool ChildProcess::try_reap() noexcept {
  if (status_) return true;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
    return false;
  // The leader is a zombie and still holds its number: what it left running in
  // its group goes now, before the number can be reused.
  ::kill(-static_cast<pid_t>(pid_), SIGKILL);
  forget_group(static_cast<pid_t>(pid_));
  int st = 0;
  pid_t r;
  while ((r = ::waitpid(static_cast<pid_t>(pid_), &st, 0)) < 0 && errno == EINTR) {
  }
  ExitStatus status;
  if (r == static_cast<pid_t>(pid_) && WIFEXITED(st))
    status.code = WEXITSTATUS(st);
  else if (r == static_cast<pid_t>(pid_) && WIFSIGNALED(st))
    status.signal = WTERMSIG(st);
  status_ = status;
  return true;
}

asio::awaitable<std::optional<ExitStatus>> ChildProcess::wait(std::optional<Clock::duration> limit) {
  using namespace asio::experimental::awaitable_operators;
  if (try_reap()) co_return status_;
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
  while (!try_reap()) {
    if (deadline && Clock::now() >= *deadline) co_return std::nullopt;
    if (native_->pidfd) {
      if (deadline) {
        asio::steady_timer timer(ex, *deadline);
        auto which = co_await (native_->pidfd->async_wait(asio::posix::descriptor_base::wait_read, kTuple) ||
                               timer.async_wait(kTuple));
        if (which.index() == 0 && std::get<0>(std::get<0>(which))) co_return std::nullopt;  // waiting failed
      } else {
        auto [ec] = co_await native_->pidfd->async_wait(asio::posix::descriptor_base::wait_read, kTuple);
        if (ec) co_return std::nullopt;
      }
    } else {
      // No pidfd (old kernel): look again shortly.
      asio::steady_timer timer(ex, std::chrono::milliseconds(10));
      co_await timer.async_wait(kTuple);
    }
  }
  co_return status_;
}

// ------------------------------------------------------------ the line pump

namespace {

constexpr auto kNoDeadline = std::numeric_limits<Clock::rep>::max();

Clock::rep deadline_after(const std::optional<Clock::duration>& limit) {
  return limit ? (Clock::now() + *limit).time_since_epoch().count() : kNoDeadline;
}

// A crash of on_line carried to the awaiting coroutine, which throws it anew:
// a std::exception's message, or nothing for anything else thrown.
struct PumpCrash {
  struct Unknown {};  // thrown for what was not a std::exception
  std::optional<std::string> what;

  [[noreturn]] void raise() const {
    if (what) throw std::runtime_error(*what);
    throw Unknown{};
  }
};

std::atomic<std::size_t> g_pump_threads{0};

}  // namespace

std::size_t LineReader::pump_threads() { return g_pump_threads.load(); }

// What the pump's thread and the awaiting coroutine share. The thread owns the
// descriptor and the buffer. `mu` guards the hand-over of lines against the
// coroutine giving up on them, and the ending. The thread touches the loop
// only while the coroutine waits (it posts the wake then), so it may outlive
// the coroutine, and the loop, while it reads the pipe to its end; it never
// outlives the reader, which stops it (stop_pump).
struct LineReader::Pump : std::enable_shared_from_this<Pump> {
  explicit Pump(asio::any_io_executor ex) : ex(std::move(ex)) {}
  ~Pump() {
    if (stop_fd >= 0) ::close(stop_fd);
  }

  const asio::any_io_executor ex;
  std::function<PumpNext(std::string_view, bool)> on_line;
  int fd = -1;
  // Readable once the reader is closed: the thread stops then. The reader does
  // not close the pipe itself: a descriptor closed while another thread is
  // blocked in read(2) on it does not wake that read (the read holds the open
  // file, and a process that escaped the child's group may never write or
  // close its end), and its number may be reused at once by whatever the
  // program opens next, which the thread would then read. So only the thread
  // closes the pipe, and the only call it blocks in is poll(2) over the pipe
  // and this eventfd. The pipe is non-blocking, so a read never waits.
  int stop_fd = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;  // the reader's side only: started, then joined (or detached) by stop_pump
  LineBuffer lines;
  asio::steady_timer* wake = nullptr;  // the coroutine's; used on the loop only

  std::mutex mu;
  // When the line awaited now is too late, and when the coroutine's timer runs
  // out; on the steady clock.
  Clock::rep deadline = kNoDeadline;
  Clock::rep armed_at = kNoDeadline;
  bool given_up = false;  // the coroutine no longer waits: nothing is handed out
  std::optional<LineRead> ending;
  // What on_line threw, as a value: the exception object itself stays on this
  // thread. Handing it over as an exception_ptr would share its reference
  // count between threads inside the C++ runtime, where ThreadSanitizer cannot
  // see it and reports the object's deletion racing the reader of what().
  std::optional<PumpCrash> crash;

  // Wakes the coroutine. Under `mu`, while it waits.
  void wake_up() {
    asio::post(ex, [self = shared_from_this()] {
      if (self->wake) self->wake->cancel();
    });
  }

  // Ends the handing out, once. Under `mu`.
  void end(LineRead r) {
    if (ending || given_up) return;
    ending = std::move(r);
    wake_up();
  }
  void end_crashed(std::optional<std::string> what) {
    if (ending || given_up) return;
    crash.emplace().what = std::move(what);
    end(LineRead{LineRead::Kind::End, {}, {}});
  }

  // One line, or piece of one, to on_line; false once nothing more is handed out.
  bool hand_out(std::string&& text, bool line_ends) {
    std::lock_guard lock(mu);
    if (given_up || ending) return false;
    // A byte that is not UTF-8 costs its own place only, not the lines after.
    if (!is_valid_utf8(text)) text = decode_utf8_lossy(text);
    try {
      PumpNext next = on_line(text, line_ends);
      if (next.stop) {
        end(LineRead{LineRead::Kind::End, {}, {}});
        return false;
      }
      deadline = deadline_after(next.limit);
      // The limit is kept by a timer that runs out once per limit, not per
      // line: a later deadline is found when it runs out, an earlier one (the
      // shorter limit once text has come) needs it set again now.
      if (deadline < armed_at) {
        armed_at = deadline;
        wake_up();
      }
    } catch (const std::exception& e) {
      end_crashed(e.what());
      return false;
    } catch (...) {
      end_crashed(std::nullopt);
      return false;
    }
    return true;
  }

  // The thread: lines while they are wanted, then the rest of the pipe unread,
  // until its end or until the reader stops it.
  void run() {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    bool wanted = true;
    // The last read found the pipe empty, or most likely emptied it (it did
    // not fill its room): the next waits in poll rather than reading first,
    // so a line's write wakes one call, and its bytes are read by the next.
    bool emptied = false;
    LineRead closing{LineRead::Kind::End, {}, {}};  // how the pipe ended
    for (;;) {
      while (wanted) {
        auto piece = lines.take_line();
        if (!piece) break;
        wanted = hand_out(std::move(piece->text), !piece->continues);
      }
      if (!wanted) lines.clear();
      if (stopping.load(std::memory_order_acquire)) break;
      if (emptied) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          closing = LineRead{LineRead::Kind::Failed, {}, std::system_category().message(errno)};
          break;
        }
        if (fds[1].revents != 0) break;  // stopped
        emptied = false;
      }
      const asio::mutable_buffer space = lines.space();
      const ssize_t n = ::read(fd, space.data(), space.size());
      const int err = errno;
      lines.keep(n > 0 ? std::size_t(n) : 0);
      if (n > 0) {
        emptied = std::size_t(n) < space.size();
        continue;
      }
      if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
        emptied = true;
        continue;
      }
      if (n < 0 && err == EINTR) continue;
      if (n == 0) {
        // A last line without "\n" still counts.
        if (wanted && !lines.empty()) hand_out(lines.take_rest(), true);
      } else {
        closing = LineRead{LineRead::Kind::Failed, {}, std::system_category().message(err)};
      }
      break;
    }
    ::close(fd);
    {
      std::lock_guard lock(mu);
      end(std::move(closing));
    }
    g_pump_threads.fetch_sub(1);
  }
};

void LineReader::stop_pump() noexcept {
  if (!pump_) return;
  const std::shared_ptr<Pump> pump = std::exchange(pump_, nullptr);
  pump->stopping.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  // One write to an eventfd of its own cannot overflow its counter, nor fail.
  [[maybe_unused]] const ssize_t written = ::write(pump->stop_fd, &one, sizeof one);
  // The thread only ever waits in poll, which the write wakes, or in on_line,
  // which no longer runs once the coroutine has given up: it is gone at once.
  // (Closed from on_line itself, it stops when that returns.)
  if (pump->thread.get_id() == std::this_thread::get_id())
    pump->thread.detach();
  else
    pump->thread.join();
}

asio::awaitable<LineRead> LineReader::pump_lines(
    std::optional<Clock::duration> first_limit,
    std::function<PumpNext(std::string_view text, bool line_ends)> on_line) {
  if (finished_) co_return LineRead{LineRead::Kind::End, {}, {}};
  stop_limit();
  finished_ = true;
  const auto ex = co_await asio::this_coro::executor;
  auto pump = std::make_shared<Pump>(ex);
  pump->on_line = std::move(on_line);
  pump->lines = std::exchange(lines_, {});
  pump->deadline = deadline_after(first_limit);
  asio::steady_timer wake(ex);
  pump->wake = &wake;
  // Whatever ends this coroutine (a return, a throw, or its frame destroyed
  // with the loop), nothing is handed out to the caller's state after it.
  struct GiveUp {
    Pump& pump;
    ~GiveUp() {
      std::lock_guard lock(pump.mu);
      pump.given_up = true;
      pump.wake = nullptr;
    }
  } give_up{*pump};

  pump->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (pump->stop_fd < 0) throw std::system_error(errno, std::system_category(), "eventfd");
  pump->fd = pipe_.release();
  g_pump_threads.fetch_add(1);
  try {
    with_signals_blocked([&] { pump->thread = std::thread([pump] { pump->run(); }); });
  } catch (...) {
    g_pump_threads.fetch_sub(1);
    ::close(pump->fd);
    throw;
  }
  pump_ = pump;

  for (;;) {
    Clock::rep at;
    {
      std::lock_guard lock(pump->mu);
      at = pump->armed_at = pump->deadline;
    }
    wake.expires_at(at == kNoDeadline ? Clock::time_point::max() : Clock::time_point(Clock::duration(at)));
    co_await wake.async_wait(kTuple);
    std::unique_lock lock(pump->mu);
    if (pump->ending) {
      LineRead r = std::move(*pump->ending);
      std::optional<PumpCrash> crash = std::move(pump->crash);
      lock.unlock();
      if (crash) crash->raise();
      co_return r;
    }
    // Lines that came since the timer was set have moved the deadline on.
    if (Clock::now().time_since_epoch().count() >= pump->deadline) co_return LineRead{LineRead::Kind::TimedOut, {}, {}};
  }
}

}  // namespace vostrel::platform
