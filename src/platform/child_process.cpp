// What the child process is on every system: the line reader over a pipe, and
// the kill that waits for the end.
#include "platform/child_process.hpp"

#include <string_view>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "core/utf8.hpp"

namespace vostrel::platform {

using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// ---------------------------------------------------------------- LineReader

LineReader::LineReader(asio::any_io_executor ex, NativePipe pipe)
    : pipe_(ex, pipe), timer_(ex), limit_(std::make_shared<LimitState>()) {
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
  if (n > 0) co_return asio::error_code();
  // A Windows pipe whose writer has closed says "broken pipe": that is its end.
  co_return ec == asio::error::broken_pipe ? asio::error_code(asio::error::eof) : ec;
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

asio::awaitable<void> ChildProcess::kill_and_reap() {
  kill_group();
  // Nothing survives the kill (SIGKILL cannot be caught; a terminated job takes
  // every process in it); only a process stuck in the kernel outlasts this, and
  // the destructor reaps it then.
  co_await wait(std::chrono::seconds(5));
}

}  // namespace vostrel::platform
