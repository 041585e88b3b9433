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
  limit_->timer = &timer_;
}

LineReader::~LineReader() {
  stop_pump();
  limit_->pipe = nullptr;
  limit_->timer = nullptr;
}

void LineReader::close() {
  stop_pump();
  stop_limit();
  asio::error_code ignored;
  pipe_.close(ignored);
  finished_ = true;
  lines_.clear();
}

// ---------------------------------------------------------------- LineBuffer

std::optional<LineBuffer::Taken> LineBuffer::take_line(std::size_t max_line) {
  // Only the first max_line + 1 bytes are looked at: a newline there ends a
  // line short enough to hand out whole.
  const std::size_t held = buf_.size() - start_;
  const std::size_t look = std::min(held, max_line + 1);
  const std::size_t nl = scan_ < look ? buf_.find('\n', start_ + scan_) : std::string::npos;
  if (nl == std::string::npos || nl >= start_ + look) {
    scan_ = look;
    if (held <= max_line) return std::nullopt;
    // A longer line: its beginning goes now, so the buffer never holds more.
    // Cut between characters, so that the pieces decode as the line would.
    const std::size_t n = whole_characters(std::string_view(buf_).substr(start_, max_line));
    Taken piece{buf_.substr(start_, n), true};
    start_ += n;
    scan_ = look - n;
    return piece;
  }
  std::size_t end = nl;
  if (end > start_ && buf_[end - 1] == '\r') --end;
  Taken line{buf_.substr(start_, end - start_), false};
  start_ = nl + 1;
  scan_ = 0;
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
  return line;
}

asio::mutable_buffer LineBuffer::space() {
  // Drop consumed bytes before growing, so the buffer holds one partial line at most.
  if (start_ > 0) {
    buf_.erase(0, start_);
    start_ = 0;
  }
  // Room for one read, left as it is: the read writes what is kept of it.
  // (The size is given, not taken from the call: libstdc++ 12 passes the grown
  // capacity there.)
  const std::size_t old = buf_.size();
  buf_.resize_and_overwrite(old + kReadBuffer, [size = old + kReadBuffer](char*, std::size_t) { return size; });
  return asio::buffer(buf_.data() + old, kReadBuffer);
}

std::string LineBuffer::take_rest() {
  std::string rest = buf_.substr(start_);
  clear();
  return rest;
}

void LineBuffer::clear() {
  buf_.clear();
  start_ = scan_ = 0;
}

// ---------------------------------------------------------------- LineReader

asio::error_code LineReader::keep_read(asio::error_code ec, std::size_t n) {
  lines_.keep(n);
  if (n > 0) return {};
  // A Windows pipe whose writer has closed says "broken pipe": that is its end.
  return ec == asio::error::broken_pipe ? asio::error_code(asio::error::eof) : ec;
}

asio::awaitable<asio::error_code> LineReader::fill() {
  auto [ec, n] = co_await pipe_.async_read_some(lines_.space(), kTuple);
  co_return keep_read(ec, n);
}

asio::awaitable<LineReader::Head> LineReader::read_head(std::size_t max_bytes) {
  Head head;
  auto keep = [&](std::string_view bytes) {
    const std::size_t room = max_bytes - head.bytes.size();
    if (bytes.size() > room) {
      // The end of what is kept falls in a character: keep none of it.
      head.bytes.append(bytes.substr(0, room));
      head.bytes.resize(whole_characters(head.bytes));
      head.cut = true;
      return;
    }
    head.bytes.append(bytes);
  };
  keep(lines_.take_rest());
  while (!finished_) {
    asio::error_code ec = co_await fill();
    if (ec) break;
    if (head.cut)
      lines_.clear();  // read and dropped: the writer must not block on a full pipe
    else
      keep(lines_.take_rest());
  }
  finished_ = true;
  co_return head;
}

asio::awaitable<void> LineReader::discard_rest() {
  lines_.clear();
  // Also after a failed line: the writer may have much more to say.
  while (pipe_.is_open()) {
    asio::error_code ec = co_await fill();
    if (ec) break;
    lines_.clear();
  }
  finished_ = true;
  co_return;
}

// The timer is set for `at`. When it runs out it ends the read waiting then if
// that read's deadline has come, sets itself again for the deadline if not, and
// does nothing when no read waits. The generation keeps a wait that was set
// again (or cancelled) after it had already run out away from the reads.
void LineReader::arm(const std::shared_ptr<LimitState>& st, Clock::time_point at) {
  st->armed = true;
  st->armed_at = at;
  st->timer->expires_at(at);
  st->timer->async_wait([st, gen = ++st->gen](asio::error_code ec) {
    if (ec || gen != st->gen || !st->pipe) return;
    st->armed = false;
    if (!st->waiting) return;
    if (Clock::now() < st->deadline) {
      arm(st, st->deadline);
      return;
    }
    st->fired = true;
    asio::error_code ignored;
    st->pipe->cancel(ignored);
  });
}

void LineReader::stop_limit() {
  if (!limit_->armed) return;
  limit_->armed = false;
  ++limit_->gen;
  timer_.cancel();
}

asio::awaitable<LineRead> LineReader::next_line(std::optional<Clock::duration> limit, std::size_t max_line) {
  LineRead r = co_await next_raw(limit, max_line);
  if (r.kind == LineRead::Kind::Line && !is_valid_utf8(r.line)) {
    stop_limit();
    finished_ = true;
    lines_.clear();
    co_return LineRead::not_utf8();
  }
  co_return r;
}

asio::awaitable<LineRead> LineReader::next_raw(std::optional<Clock::duration> limit, std::size_t max_line) {
  const auto deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
  for (;;) {
    if (auto line = lines_.take_line(max_line))
      co_return LineRead{LineRead::Kind::Line, std::move(line->text), {}, line->continues};
    if (finished_) co_return LineRead{LineRead::Kind::End, {}, {}};
    if (deadline) {
      if (Clock::now() >= *deadline) co_return LineRead{LineRead::Kind::TimedOut, {}, {}};
      // A timer set for later than this deadline is set again; one set for
      // earlier sets itself again when it runs out while this read still waits.
      if (!limit_->armed || limit_->armed_at > *deadline) arm(limit_, *deadline);
      limit_->waiting = true;
      limit_->deadline = *deadline;
      limit_->fired = false;
    }
    auto [read_ec, n] = co_await pipe_.async_read_some(lines_.space(), kTuple);
    const asio::error_code ec = keep_read(read_ec, n);
    if (deadline) {
      limit_->waiting = false;
      if (limit_->fired) co_return LineRead{LineRead::Kind::TimedOut, {}, {}};  // what was read is kept
    }
    if (!ec) continue;
    stop_limit();
    finished_ = true;
    if (ec != asio::error::eof) co_return LineRead{LineRead::Kind::Failed, {}, ec.message()};
    // End of stream: a last line without "\n" still counts.
    if (!lines_.empty()) co_return LineRead{LineRead::Kind::Line, lines_.take_rest(), {}};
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
