#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "core/utf8.hpp"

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

}  // namespace

// ---------------------------------------------------------------- LineReader

LineReader::LineReader(asio::any_io_executor ex, int fd)
    : pipe_(ex, fd), timer_(ex), limit_(std::make_shared<LimitState>()) {
  limit_->pipe = &pipe_;
}

LineReader::~LineReader() { limit_->pipe = nullptr; }

void LineReader::close() {
  asio::error_code ignored;
  pipe_.close(ignored);
  finished_ = true;
  buf_.clear();
  start_ = scan_ = 0;
}

std::optional<std::string> LineReader::take_buffered_line() {
  auto nl = buf_.find('\n', start_ + scan_);
  if (nl == std::string::npos) {
    scan_ = buf_.size() - start_;
    return std::nullopt;
  }
  std::size_t end = nl;
  if (end > start_ && buf_[end - 1] == '\r') --end;
  std::string line = buf_.substr(start_, end - start_);
  start_ = nl + 1;
  scan_ = 0;
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
  return line;
}

asio::awaitable<asio::error_code> LineReader::fill() {
  // Drop consumed bytes before growing, so the buffer holds one partial line at most.
  if (start_ > 0) {
    buf_.erase(0, start_);
    start_ = 0;
  }
  const std::size_t old = buf_.size();
  buf_.resize(old + kReadBuffer);
  auto [ec, n] = co_await pipe_.async_read_some(asio::buffer(buf_.data() + old, kReadBuffer), kTuple);
  buf_.resize(old + n);
  co_return n > 0 ? asio::error_code() : ec;
}

asio::awaitable<std::string> LineReader::read_all() {
  std::string all = buf_.substr(start_);
  buf_.clear();
  start_ = scan_ = 0;
  while (!finished_) {
    asio::error_code ec = co_await fill();
    if (ec) break;
    all.append(buf_);
    buf_.clear();
  }
  finished_ = true;
  co_return all;
}

asio::awaitable<void> LineReader::discard_rest() {
  buf_.clear();
  start_ = scan_ = 0;
  // Also after a failed line: the writer may have much more to say.
  while (pipe_.is_open()) {
    asio::error_code ec = co_await fill();
    if (ec) break;
    buf_.clear();
  }
  finished_ = true;
  co_return;
}

asio::awaitable<LineRead> LineReader::next_line(std::optional<Clock::duration> limit) {
  const auto deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
  for (;;) {
    if (auto line = take_buffered_line()) {
      if (!is_valid_utf8(*line)) {
        finished_ = true;
        buf_.clear();
        start_ = scan_ = 0;
        co_return LineRead{LineRead::Kind::Failed, {}, "stream did not contain valid UTF-8"};
      }
      co_return LineRead{LineRead::Kind::Line, std::move(*line), {}};
    }
    if (finished_) co_return LineRead{LineRead::Kind::End, {}, {}};
    if (deadline) {
      if (Clock::now() >= *deadline) co_return LineRead{LineRead::Kind::TimedOut, {}, {}};
      // The limit cancels the pending read. The generation keeps a late timer
      // (one that fired just as the read completed) away from later reads, and
      // the shared state keeps it away from a reader that is gone.
      limit_->fired = false;
      timer_.expires_at(*deadline);
      timer_.async_wait([st = limit_, gen = ++limit_->gen](asio::error_code ec) {
        if (ec || gen != st->gen || !st->pipe) return;
        st->fired = true;
        asio::error_code ignored;
        st->pipe->cancel(ignored);
      });
    }
    asio::error_code ec = co_await fill();
    if (deadline) {
      ++limit_->gen;
      timer_.cancel();
    }
    if (deadline && limit_->fired) co_return LineRead{LineRead::Kind::TimedOut, {}, {}};  // what was read is kept
    if (!ec) continue;
    finished_ = true;
    if (ec != asio::error::eof) co_return LineRead{LineRead::Kind::Failed, {}, ec.message()};
    // End of stream: a last line without "\n" still counts.
    if (start_ < buf_.size()) {
      std::string line = buf_.substr(start_);
      buf_.clear();
      start_ = scan_ = 0;
      if (!is_valid_utf8(line)) co_return LineRead{LineRead::Kind::Failed, {}, "stream did not contain valid UTF-8"};
      co_return LineRead{LineRead::Kind::Line, std::move(line), {}};
    }
    co_return LineRead{LineRead::Kind::End, {}, {}};
  }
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

ChildProcess::ChildProcess(asio::any_io_executor ex, pid_t pid, int pidfd) : ex_(std::move(ex)), pid_(pid) {
  if (pidfd >= 0) pidfd_.emplace(ex_, pidfd);
}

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

  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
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
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  std::unique_ptr<ChildProcess> child(new ChildProcess(ex, pid, pidfd));
  child->stdout_ = std::make_unique<LineReader>(ex, out.release(0));
  child->stderr_ = std::make_unique<LineReader>(ex, err.release(0));
  return child;
}

ChildProcess::~ChildProcess() {
  if (status_) return;
  kill_group();
  forget_group(pid_);
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
}

void ChildProcess::kill_group() noexcept {
  // Once the leader is reaped its number may be reused, so only signal before.
  if (!status_) ::kill(-pid_, SIGKILL);
}

bool ChildProcess::try_reap() noexcept {
  if (status_) return true;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
    return false;
  // The leader is a zombie and still holds its number: what it left running in
  // its group goes now, before the number can be reused.
  ::kill(-pid_, SIGKILL);
  forget_group(pid_);
  int st = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
  }
  ExitStatus status;
  if (r == pid_ && WIFEXITED(st))
    status.code = WEXITSTATUS(st);
  else if (r == pid_ && WIFSIGNALED(st))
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
    if (pidfd_) {
      if (deadline) {
        asio::steady_timer timer(ex, *deadline);
        auto which =
            co_await (pidfd_->async_wait(asio::posix::descriptor_base::wait_read, kTuple) || timer.async_wait(kTuple));
        if (which.index() == 0 && std::get<0>(std::get<0>(which))) co_return std::nullopt;  // waiting failed
      } else {
        auto [ec] = co_await pidfd_->async_wait(asio::posix::descriptor_base::wait_read, kTuple);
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

asio::awaitable<void> ChildProcess::kill_and_reap() {
  kill_group();
  // SIGKILL cannot be caught; only a process stuck in the kernel outlasts this,
  // and the destructor reaps it then.
  co_await wait(std::chrono::seconds(5));
}

}  // namespace vostrel::platform
