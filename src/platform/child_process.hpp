// Agent child processes: `bash -c script` with piped output, read line by line
// on the asynchronous runtime, or, for an agent's stream on Linux, on a thread
// of the reader's own that the pipe's writes wake. A reader holds at most one
// limited piece of a line, however long the lines an agent writes.
//
// Every child runs in a process group of its own (on Windows: a Job Object of
// its own), with standard input from the null device or a file (an agent CLI
// that finds a pipe or a terminal on its input may wait for it forever). Killing a child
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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  // Standard input: this file, opened for reading when the child starts (a
  // text too long for the environment); none: the null device. Never a pipe.
  std::optional<std::filesystem::path> stdin_file;
};

// The system's limits on what one start carries. Past them the start fails
// ("Argument list too long"), or the start of the program that the child's
// script runs does. On Linux one environment entry ("NAME=value") or argument
// holds at most 131,071 bytes, and all of them together must stay within the
// argument space (ARG_MAX); on Windows the environment block and a command line
// hold at most 32,767 characters each.
struct StartLimits {
  // Whether a child started with `env` over the inherited environment can also
  // hand each text of `forwarded` on, as one argument, to a program it starts.
  static bool fit(const std::vector<std::pair<std::string, std::string>>& env,
                  const std::vector<std::string_view>& forwarded);
  // The size of `value` as the system counts it for the limits, and the
  // largest that the variable `name` may hold beside the inherited environment;
  // in `unit`.
  static std::size_t size_of(std::string_view value);
  static std::size_t max_variable(std::string_view name);
  // The largest text that one forwarded argument may be.
  static std::size_t max_argument();
  static const std::string_view unit;  // "bytes" on Linux, "characters" on Windows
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
    Line,      // `line` holds it, without "\n" or "\r\n" (or a piece of it: `continues`)
    End,       // end of stream
    Failed,    // a read error, or a line that is not valid UTF-8; `error` says which
    TimedOut,  // no complete line within the limit (the partial line is kept)
  };
  Kind kind = Kind::End;
  std::string line;
  std::string error;
  // A Line that is only the beginning of a line longer than the read's limit;
  // the rest of that line comes next, in pieces as long, the last one not
  // continuing.
  bool continues = false;

  // The ending of a stream at a line that is not valid UTF-8.
  static LineRead not_utf8() { return {Kind::Failed, {}, "stream did not contain valid UTF-8"}; }
};

// The bytes read from a pipe and not yet handed out as lines: at most one
// partial line, of at most the limit it is taken with, beyond the last read.
class LineBuffer {
 public:
  static constexpr std::size_t kReadBuffer = 8192;
  // The longest line held whole: an agent may write a line of any length, and
  // the program's memory must not grow with it. A longer line is handed out in
  // pieces of at most this length as its bytes come.
  static constexpr std::size_t kMaxLine = std::size_t(1) << 20;

  struct Taken {
    std::string text;
    bool continues = false;  // only the beginning of a longer line (see LineRead)
  };
  // The next whole line, without "\n" or "\r\n", if one is buffered; or, when
  // more than `max_line` bytes of a line are, its first `max_line` bytes, less
  // a character that would be cut in two (less at most three bytes).
  std::optional<Taken> take_line(std::size_t max_line = kMaxLine);
  // Room for one read at the end; keep() then keeps the `n` bytes read into it.
  asio::mutable_buffer space();
  void keep(std::size_t n) { buf_.resize(buf_.size() - kReadBuffer + n); }
  // Everything buffered, and the buffer emptied.
  std::string take_rest();
  void clear();
  bool empty() const { return start_ == buf_.size(); }

 private:
  std::string buf_;
  std::size_t start_ = 0;  // first unconsumed byte of buf_
  std::size_t scan_ = 0;   // bytes from start_ already known to hold no "\n"
};

// What a line handed out by LineReader::pump_lines asks for next.
struct PumpNext {
  bool stop = false;  // hand out no further line
  // How long the next line may take; none: as long as it takes.
  std::optional<std::chrono::steady_clock::duration> limit;
};

// Buffered line reader over a pipe. Lines may be of any length; the reader reads
// 8192 bytes at a time and holds at most one partial line of up to its limit
// (LineBuffer::kMaxLine unless the read says less) beyond that, so no input
// grows it further: a longer line comes in pieces (LineRead::continues).
class LineReader {
 public:
  static constexpr std::size_t kMaxLine = LineBuffer::kMaxLine;

  // Takes ownership of `pipe`.
  LineReader(asio::any_io_executor ex, NativePipe pipe);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, or the next piece of at most `max_line` bytes of a longer
  // one (cut between characters). With a limit, waits at most that long for the
  // line to be complete. A line (or piece) that is not valid UTF-8 is Failed.
  // After End or Failed every later call gives End again.
  //
  // The limit's timer is not cancelled when a line comes in time: a run reads
  // its next line at once, and setting and cancelling a timer per line is a
  // good part of a line's cost. It stays pending until it runs out (and finds
  // no read waiting, or sets itself for the read that is), until an ending is
  // read, or until close(); a loop that must run dry while its reader lives
  // calls close() first.
  asio::awaitable<LineRead> next_line(std::optional<std::chrono::steady_clock::duration> limit = std::nullopt,
                                      std::size_t max_line = kMaxLine);

  // Hands every line to `on_line` as it comes, until the pipe ends or fails,
  // `on_line` asks to stop (End), or a line takes longer than its limit
  // (TimedOut): `first_limit` for the first, then what the line before it
  // asked for. Gives that ending, as next_line would, and leaves no timer of
  // the limit pending; an exception thrown by `on_line` ends it too, and one
  // with the same message (a std::runtime_error, for a std::exception) is
  // thrown from here.
  //
  // A line is handed out as valid UTF-8: bytes that are not are each replaced
  // by U+FFFD, as the agent's other readers do, and the lines after it come as
  // ever (one bad byte must not cost the rest of an answer). A line longer than
  // kMaxLine is handed out in pieces of at most that length as it comes, cut
  // between characters, `line_ends` false on every piece but its last; each
  // piece is a limit's line of its own. Joined, the pieces are the line.
  //
  // On Linux the lines are read, and `on_line` runs, on a thread of the
  // reader's own, blocked in read(2): the write that completes a line wakes
  // that thread with the bytes in hand. An event loop is woken first and reads
  // after, one more system call on the line's way (a microsecond or more on a
  // virtual machine). The loop only keeps the limit, with a timer that runs out
  // once per limit, not per line. `on_line` runs only while the awaiting
  // coroutine is suspended here, never after this has returned, so it may use
  // that coroutine's state without a lock. The thread then reads the pipe to
  // its end, dropping what comes, so the writer never blocks on a full pipe,
  // and closes it; close() (and the destructor) end it sooner, and return once
  // it has closed the pipe and gone, so a process that escaped the child's
  // group and holds the pipe keeps neither alive. Elsewhere the lines are read
  // on the caller's loop, and the caller drains the pipe as after next_line
  // (discard_rest or close, which on Linux find nothing left to do).
  asio::awaitable<LineRead> pump_lines(std::optional<std::chrono::steady_clock::duration> first_limit,
                                       std::function<PumpNext(std::string_view text, bool line_ends)> on_line);

  // What is left in the pipe, as raw bytes, up to its end or a read error: the
  // first `max_bytes` of it (less a character cut in two), the rest read and
  // dropped, so neither the writer nor the reader's memory is held by it.
  struct Head {
    std::string bytes;
    bool cut = false;  // there was more than `max_bytes`
  };
  asio::awaitable<Head> read_head(std::size_t max_bytes);
  // Reads and drops everything left, so the writer never blocks on a full pipe.
  asio::awaitable<void> discard_rest();

  // Closes the pipe; on Linux ends the thread of pump_lines, if one still
  // reads it, and waits for it to go.
  void close();

#if !defined(_WIN32)
  // The threads of pump_lines still running, in the whole program; for tests.
  static std::size_t pump_threads();
#endif

 private:
  struct Pump;  // the thread of pump_lines and what it shares (Linux)
  // The next line or piece as read, not checked for UTF-8.
  asio::awaitable<LineRead> next_raw(std::optional<std::chrono::steady_clock::duration> limit, std::size_t max_line);
  void stop_pump() noexcept;
  asio::awaitable<asio::error_code> fill();                        // appends one read to lines_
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
  LineBuffer lines_;
  bool finished_ = false;
  std::shared_ptr<Pump> pump_;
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
