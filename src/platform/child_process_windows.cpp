// The child process on Windows: CreateProcessW of bash from the search path,
// output through overlapped named pipes, standard input from NUL, and a Job
// Object per run that holds the child and everything it starts.
#include "platform/child_process.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <mutex>
#include <set>
#include <string_view>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <fmt/format.h>

#include "core/utf8.hpp"
#include "platform/windows_text.hpp"

namespace vostrel::platform {

using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

namespace {

// The exit code a job's processes get from kill_group (bash's for SIGKILL);
// reported as signal 9.
constexpr UINT kKilledExitCode = 137;

AppError spawn_error(std::string_view cause) { return AppError::shell(fmt::format("Failed to spawn bash: {}", cause)); }

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(Handle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h = std::exchange(o.h, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  void reset() {
    if (h) ::CloseHandle(h);
    h = nullptr;
  }
  HANDLE release() { return std::exchange(h, nullptr); }
  explicit operator bool() const { return h != nullptr; }
};

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// One argument quoted so that CommandLineToArgvW (and the C runtimes, MSYS's
// bash included) gives it back unchanged: backslashes count only before a
// quote, where they are doubled, and every quote is escaped.
void append_quoted(std::wstring& line, std::wstring_view arg) {
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      line.append(backslashes * 2 + 1, L'\\');
    else
      line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');  // before the closing quote
  line += L'"';
}

bool name_equals(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The inherited environment with `extra` set over it, as a sorted block.
std::wstring build_environment(const std::vector<std::pair<std::wstring, std::wstring>>& extra) {
  std::vector<std::wstring> env;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) env.emplace_back(e);
    ::FreeEnvironmentStringsW(block);
  }
  auto name_of = [](std::wstring_view entry) {
    // Entries such as "=C:=C:\\dir" start with '=': the name runs to the second one.
    auto eq = entry.find(L'=', 1);
    return entry.substr(0, eq);
  };
  for (const auto& [name, value] : extra) {
    std::erase_if(env, [&](const std::wstring& entry) { return name_equals(name_of(entry), name); });
    env.push_back(name + L"=" + value);
  }
  // The system expects the block sorted by name, case-insensitively.
  std::stable_sort(env.begin(), env.end(), [&](const std::wstring& a, const std::wstring& b) {
    auto x = name_of(a), y = name_of(b);
    return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
           CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : env) {
    block += e;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// bash.exe in the folders of PATH, in order (Git Bash, MSYS2, or WSL's
// launcher). Only absolute entries count: unlike SearchPathW, neither the
// current folder nor the program's own folder is looked in, so a bash.exe
// planted in a project folder is never the one that runs.
std::optional<std::wstring> find_bash() {
  std::wstring path(32767, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
  std::size_t pos = 0;
  while (pos <= path.size()) {
    auto end = path.find(L';', pos);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(pos, end - pos);
    pos = end + 1;
    std::erase(dir, L'"');
    const std::filesystem::path folder(dir);
    if (dir.empty() || !folder.is_absolute()) continue;
    const auto candidate = (folder / L"bash.exe").wstring();
    const DWORD attrs = ::GetFileAttributesW(candidate.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
  }
  return std::nullopt;
}

// An overlapped, inbound named pipe (the parent's end) and the child's write
// end. Anonymous pipes cannot be read with overlapped I/O.
std::expected<std::pair<Handle, Handle>, DWORD> make_pipe() {
  static std::atomic<unsigned> counter{0};
  const std::wstring name =
      L"\\\\.\\pipe\\com.vostrel.hub-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
  Handle server(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0, nullptr));
  if (!server) return std::unexpected(::GetLastError());
  Handle client(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!client) return std::unexpected(::GetLastError());
  return std::pair{std::move(server), std::move(client)};
}

// The jobs of the children not reaped yet, for kill_every_group.
struct LiveJobs {
  std::mutex mu;
  std::set<HANDLE> jobs;
};
LiveJobs& live_jobs() {
  static auto* jobs = new LiveJobs;  // never destroyed: used until the process exits
  return *jobs;
}
void forget_job(HANDLE job) {
  std::lock_guard lock(live_jobs().mu);
  live_jobs().jobs.erase(job);
}

// Spawns run one at a time while their handles are inheritable, so a child
// never inherits another run's pipe ends (which would keep that pipe open).
std::mutex g_spawn_mu;

// The environment block and a command line, their terminating NULs included.
constexpr std::size_t kMaxStartText = 32767;
// Room kept on the tool's command line for its path and flags.
constexpr std::size_t kCommandLineMargin = 4096;

std::size_t block_size(const std::vector<std::pair<std::wstring, std::wstring>>& extra) {
  const std::wstring block = build_environment(extra);
  return block.size();
}

}  // namespace

const std::string_view StartLimits::unit = "characters";

std::size_t StartLimits::size_of(std::string_view value) { return widen(value).size(); }

std::size_t StartLimits::max_variable(std::string_view name) {
  const std::size_t rest = block_size({{widen(name), L""}});
  return rest >= kMaxStartText ? 0 : kMaxStartText - rest;
}

std::size_t StartLimits::max_argument() { return (kMaxStartText - kCommandLineMargin - 3) / 2; }

bool StartLimits::fit(const std::vector<std::pair<std::string, std::string>>& env,
                      const std::vector<std::string_view>& forwarded) {
  std::vector<std::pair<std::wstring, std::wstring>> extra;
  for (const auto& [name, value] : env) extra.emplace_back(widen(name), widen(value));
  if (block_size(extra) > kMaxStartText) return false;
  // Quoting can double an argument's backslashes and quotes; count the worst.
  std::size_t line = kCommandLineMargin;
  for (std::string_view arg : forwarded) line += 2 * widen(arg).size() + 3;
  return line <= kMaxStartText;
}

struct ChildProcess::Native {
  Handle job;
  Handle process;
  bool killed = false;
};

ChildProcess::ChildProcess(asio::any_io_executor ex, ProcessId pid, std::unique_ptr<Native> native)
    : ex_(std::move(ex)), pid_(pid), native_(std::move(native)) {}

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(asio::any_io_executor ex, const SpawnOptions& options) {
  if (has_nul(options.script) || options.working_dir.native().find(L'\0') != std::wstring::npos)
    return std::unexpected(spawn_error("nul byte found in provided data"));
  std::vector<std::pair<std::wstring, std::wstring>> extra;
  for (const auto& [name, value] : options.env) {
    if (has_nul(name) || has_nul(value) || name.empty() || name.find('=') != std::string::npos)
      return std::unexpected(spawn_error("nul byte found in provided data"));
    extra.emplace_back(widen(name), widen(value));
  }

  auto bash = find_bash();
  if (!bash)
    return std::unexpected(spawn_error(
        "bash.exe was not found in the folders of PATH (install Git for Windows, or add its bin folder to PATH)"));

  auto out = make_pipe();
  if (!out) return std::unexpected(spawn_error(system_error_text(out.error())));
  auto err = make_pipe();
  if (!err) return std::unexpected(spawn_error(system_error_text(err.error())));
  // A prompt file shares deletion, so its owner can remove it while the child reads.
  Handle null_in(options.stdin_file
                     ? ::CreateFileW(options.stdin_file->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr)
                     : ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     0, nullptr));
  if (!null_in) return std::unexpected(spawn_error(system_error_text(::GetLastError())));

  // Every process the child starts is in this job; closing the last handle on
  // it (the owner, or this program ending) kills what is left.
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return std::unexpected(spawn_error(system_error_text(::GetLastError())));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  std::wstring cmdline;
  append_quoted(cmdline, *bash);
  cmdline += L" -c ";
  append_quoted(cmdline, widen(options.script));
  std::wstring env = build_environment(extra);
  std::wstring cwd = options.working_dir.empty() ? std::wstring() : options.working_dir.wstring();

  PROCESS_INFORMATION pi{};
  {
    std::lock_guard lock(g_spawn_mu);
    HANDLE inherit[] = {null_in.h, out->second.h, err->second.h};
    for (HANDLE h : inherit) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in.h;
    si.hStdOutput = out->second.h;
    si.hStdError = err->second.h;
    // Suspended until it is in the job, so not even its first child escapes.
    const BOOL ok = ::CreateProcessW(bash->c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                                     CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(),
                                     cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    const DWORD error = ok ? 0 : ::GetLastError();
    for (HANDLE h : inherit) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    if (!ok) return std::unexpected(spawn_error(system_error_text(error)));
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  if (!::AssignProcessToJobObject(job.h, process.h)) {
    const DWORD error = ::GetLastError();
    ::TerminateProcess(process.h, kKilledExitCode);
    ::WaitForSingleObject(process.h, INFINITE);
    return std::unexpected(spawn_error(system_error_text(error)));
  }
  ::ResumeThread(thread.h);

  // The child holds its own copies of the write ends now; the pipes end when
  // the last writer (the child or a grandchild) closes them.
  out->second.reset();
  err->second.reset();

  auto native = std::make_unique<Native>();
  {
    std::lock_guard lock(live_jobs().mu);
    live_jobs().jobs.insert(job.h);
  }
  native->job = std::move(job);
  native->process = std::move(process);
  std::unique_ptr<ChildProcess> child(new ChildProcess(ex, static_cast<ProcessId>(pi.dwProcessId), std::move(native)));
  child->stdout_ = std::make_unique<LineReader>(ex, out->first.release());
  child->stderr_ = std::make_unique<LineReader>(ex, err->first.release());
  return child;
}

void ChildProcess::kill_every_group() noexcept {
  std::lock_guard lock(live_jobs().mu);
  for (HANDLE job : live_jobs().jobs) ::TerminateJobObject(job, kKilledExitCode);
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    kill_group();
    ::WaitForSingleObject(native_->process.h, 5000);
  }
  forget_job(native_->job.h);
  // Closing the job kills whatever is still in it.
}

void ChildProcess::kill_group() noexcept {
  if (status_) return;
  native_->killed = true;
  ::TerminateJobObject(native_->job.h, kKilledExitCode);
}

bool ChildProcess::try_reap() noexcept {
  if (status_) return true;
  if (::WaitForSingleObject(native_->process.h, 0) != WAIT_OBJECT_0) return false;
  // The leader has ended: what it left running in its job goes now.
  ::TerminateJobObject(native_->job.h, kKilledExitCode);
  forget_job(native_->job.h);
  DWORD code = 0;
  ExitStatus status;
  if (::GetExitCodeProcess(native_->process.h, &code)) {
    if (native_->killed && code == kKilledExitCode)
      status.signal = 9;
    else
      status.code = static_cast<int>(code);
  }
  status_ = status;
  return true;
}

asio::awaitable<std::optional<ExitStatus>> ChildProcess::wait(std::optional<Clock::duration> limit) {
  // Polled every few milliseconds rather than awaited on the process handle:
  // cancelling a pending wait on a handle (when the limit runs out first) can
  // block in the system's thread pool. A run waits here only once its output
  // has ended, or after a kill, so the polling is short.
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
  asio::steady_timer timer(ex);
  while (!try_reap()) {
    const auto now = Clock::now();
    if (deadline && now >= *deadline) co_return std::nullopt;
    auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(5));
    if (deadline) step = std::min(step, *deadline - now);
    timer.expires_after(step);
    co_await timer.async_wait(kTuple);
  }
  co_return status_;
}

// No thread of its own here: the pipe is closed on the loop that reads it.
void LineReader::stop_pump() noexcept {}

// The lines read on the caller's loop, one read after another, as on Linux: in
// pieces past kMaxLine, and bytes that are not UTF-8 replaced.
asio::awaitable<LineRead> LineReader::pump_lines(
    std::optional<Clock::duration> first_limit,
    std::function<PumpNext(std::string_view text, bool line_ends)> on_line) {
  std::optional<Clock::duration> limit = first_limit;
  for (;;) {
    LineRead r = co_await next_raw(limit, kMaxLine);
    if (r.kind != LineRead::Kind::Line) co_return r;
    if (!is_valid_utf8(r.line)) r.line = decode_utf8_lossy(r.line);
    PumpNext next;
    try {
      next = on_line(r.line, !r.continues);
    } catch (...) {
      stop_limit();
      throw;
    }
    if (next.stop) {
      stop_limit();  // as an ending read would: nothing is left pending
      co_return LineRead{LineRead::Kind::End, {}, {}};
    }
    limit = next.limit;
  }
}

}  // namespace vostrel::platform
