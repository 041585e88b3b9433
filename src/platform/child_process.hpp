// Agent child processes: `bash -c script` with piped output, read line by line
// on the asynchronous runtime.
//
// Every child runs in a process group of its own (on Windows: a Job Object of
// its own), with standard input from the null device (an agent CLI that finds a
// pipe or a terminal on its input may wait for it forever). Killing a child
// always kills its whole group, so the tools an agent started go with it.
//
// Ownership rule: a `ChildProcess` owns the child until it has been reaped. Its
// destructor kills the child's whole group (also when the child has already
// exited: background processes it left in its group go too) and, when the child
// has not been reaped yet, waits for it so no zombie stays behind. On Linux a
// process that moved itself to another group or session is out of reach; on
// Windows nothing leaves the job, which is closed with the owner.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/steady_timer.hpp>
#if defined(_WIN32)
#include <asio/windows/stream_handle.hpp>
#else
#include <asio/posix/stream_descriptor.hpp>
#endif

#include "core/error.hpp"

namespace vostrel::platform {

// The read end of a child's output pipe: a descriptor on Linux, an overlapped
// named pipe on Windows (anonymous pipes there cannot be read asynchronously).
#if defined(_WIN32)
using PipeStream = asio::windows::stream_handle;
#else
using PipeStream = asio::posix::stream_descriptor;
#endif
using NativePipe = PipeStream::native_handle_type;

// The system's number for a process (pid_t on Linux, a DWORD on Windows).
using ProcessId = std::int64_t;

struct SpawnOptions {
  // Run as `bash -c script`; bash is looked up on the search path.
  std::string script;
  std::filesystem::path working_dir;
  // Set over the inherited environment, in order; a later pair wins (names
  // compare case-insensitively on Windows, as the system does).
  std::vector<std::pair<std::string, std::string>> env;
};

// How a child ended: an exit code, or the signal that killed it. On Windows a
// child ended by kill_group reports signal 9, as SIGKILL would, so callers see
// one vocabulary.
struct ExitStatus {
  std::optional<int> code;
  int signal = 0;
  bool success() const { return code == 0; }
};

// One line of a pipe, or why there is none.
struct LineRead {
  enum class Kind {
    Line,      // `line` holds it, without "\n" or "\r\n"
    End,       // end of stream
    Failed,    // a read error, or a line that is not valid UTF-8; `error` says which
    TimedOut,  // no complete line within the limit (the partial line is kept)
  };
  Kind kind = Kind::End;
  std::string line;
  std::string error;
};

// Buffered line reader over a pipe. Lines may be of any length; the reader reads
// 8192 bytes at a time and holds at most one partial line beyond that.
class LineReader {
 public:
  static constexpr std::size_t kReadBuffer = 8192;

  // Takes ownership of `pipe`.
  LineReader(asio::any_io_executor ex, NativePipe pipe);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line. With a limit, waits at most that long for the line to be
  // complete. After End or Failed every later call gives End again.
  //
  // The limit's timer is not cancelled when a line comes in time: a run reads
  // its next line at once, and setting and cancelling a timer per line is a
  // good part of a line's cost. It stays pending until it runs out (and finds
  // no read waiting, or sets itself for the read that is), until an ending is
  // read, or until close(); a loop that must run dry while its reader lives
  // calls close() first.
  asio::awaitable<LineRead> next_line(std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

  // Everything left in the pipe, as raw bytes, up to its end or a read error.
  asio::awaitable<std::string> read_all();
  // Reads and drops everything left, so the writer never blocks on a full pipe.
  asio::awaitable<void> discard_rest();

  void close();

 private:
  std::optional<std::string> take_buffered_line();
  asio::awaitable<asio::error_code> fill();                        // appends one read to buf_
  asio::mutable_buffer read_space();                               // room for one read at buf_'s end
  asio::error_code keep_read(asio::error_code ec, std::size_t n);  // keeps its `n` bytes
  void stop_limit();

  PipeStream pipe_;
  // The idle limit, shared with the timer's handler so a late handler finds
  // the reader gone.
  struct LimitState {
    PipeStream* pipe = nullptr;                      // null once the reader is gone
    asio::steady_timer* timer = nullptr;             // likewise
    bool waiting = false;                            // a read with a limit is in progress
    std::chrono::steady_clock::time_point deadline;  // ... and its deadline
    bool fired = false;                              // that read ran out of time
    bool armed = false;                              // the timer is set, for `armed_at`
    std::chrono::steady_clock::time_point armed_at;
    std::uint64_t gen = 0;  // which wait of the timer is the current one
  };
  static void arm(const std::shared_ptr<LimitState>& st, std::chrono::steady_clock::time_point at);
  asio::steady_timer timer_;
  std::shared_ptr<LimitState> limit_;
  std::string buf_;
  std::size_t start_ = 0;  // first unconsumed byte of buf_
  std::size_t scan_ = 0;   // bytes from start_ already known to hold no "\n"
  bool finished_ = false;
};

class ChildProcess {
 public:
  // Starts the child. Errors are the Shell kind: "Failed to spawn bash: <system text>".
  [[nodiscard]] static Result<std::unique_ptr<ChildProcess>> spawn(asio::any_io_executor ex,
                                                                   const SpawnOptions& options);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ProcessId pid() const { return pid_; }

  // The output pipes as line readers; each can be taken once (null afterwards).
  std::unique_ptr<LineReader> take_stdout() { return std::move(stdout_); }
  std::unique_ptr<LineReader> take_stderr() { return std::move(stderr_); }

  // SIGKILL to the whole process group (on Windows: terminates the job).
  // Failures (the group is gone) are ignored.
  void kill_group() noexcept;

  // SIGKILL to the group of every child not reaped yet, for a program that is
  // closing and will not wait for its children.
  static void kill_every_group() noexcept;

  // Waits for the child to exit and reaps it. None when `limit` passed first or
  // waiting failed; the child is then still there.
  asio::awaitable<std::optional<ExitStatus>> wait(
      std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

  // kill_group, then wait for the child to end.
  asio::awaitable<void> kill_and_reap();

  // The status once reaped.
  const std::optional<ExitStatus>& status() const { return status_; }

 private:
  struct Native;  // the system's handles on the child, per platform
  ChildProcess(asio::any_io_executor ex, ProcessId pid, std::unique_ptr<Native> native);
  bool try_reap() noexcept;

  asio::any_io_executor ex_;
  ProcessId pid_;
  std::unique_ptr<Native> native_;
  std::unique_ptr<LineReader> stdout_;
  std::unique_ptr<LineReader> stderr_;
  std::optional<ExitStatus> status_;
};

}  // namespace vostrel::platform
