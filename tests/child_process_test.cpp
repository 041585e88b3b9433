// The child-process layer against real bash children.
#include "platform/child_process.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "child_process_fixture.hpp"
#include "own_process.hpp"
#include "process_probe.hpp"
#include "temp_dir.hpp"

namespace vostrel::platform {
namespace {

using namespace std::chrono_literals;
using Kind = LineRead::Kind;

using ChildProcessTest = test::ChildProcessFixture;

TEST_F(ChildProcessTest, ReadsLinesEnvironmentDirectoryAndExitCode) {
  test::TempDir tmp("child-cwd");
  auto dir = tmp.path();
  SpawnOptions opts;
  opts.working_dir = dir;
  opts.env = {{"VOSTREL_PROMPT", "first"}, {"EXTRA", "x y"}, {"VOSTREL_PROMPT", "it's \"$(rm -rf /)\"\nä"}};
  auto child = start(
      "printf 'crlf\\r\\n'; echo \"$VOSTREL_PROMPT\"; echo \"$EXTRA\"; pwd; echo err >&2; printf 'tail'; exit 7", opts);
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  ASSERT_TRUE(out && err);
  EXPECT_EQ(child->take_stdout(), nullptr);
  auto [lines, end] = run([&]() { return drain(*out); });
  EXPECT_EQ(end.kind, Kind::End);
  std::vector<std::string> want = {"crlf", "it's \"$(rm -rf /)\"", "ä", "x y", dir.string(), "tail"};
  EXPECT_EQ(lines, want);
  auto [err_lines, err_end] = run([&]() { return drain(*err); });
  EXPECT_EQ(err_lines, std::vector<std::string>{"err"});
  auto status = run([&]() { return child->wait(); });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 7);
  EXPECT_FALSE(status->success());
  // After the end every read stays at the end.
  EXPECT_EQ(run([&]() { return out->next_line(); }).kind, Kind::End);
}

TEST_F(ChildProcessTest, StandardInputFromAFile) {
  test::TempDir tmp("child-stdin");
  const auto file = tmp.path() / "prompt.txt";
  std::ofstream(file) << "first line\nit's \"$(id)\" *\nno newline";
  SpawnOptions opts;
  opts.stdin_file = file;
  auto child = start("cat; echo; readlink /proc/self/fd/0", opts);
  auto out = child->take_stdout();
  auto [lines, end] = run([&]() { return drain(*out); });
  EXPECT_EQ(lines, (std::vector<std::string>{"first line", "it's \"$(id)\" *", "no newline", file.string()}));

  opts.stdin_file = tmp.path() / "missing.txt";
  opts.script = "cat";
  auto missing = ChildProcess::spawn(io_.get_executor(), opts);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Shell error: Failed to spawn bash: No such file or directory (os error 2)");
}

// The limits are the system's own: what fit() accepts starts, and is passed on
// by the child as an argument; one byte more and the start fails.
TEST_F(ChildProcessTest, StartLimitsAreTheSystemsOwn) {
  const std::size_t max = StartLimits::max_variable("BIG");
  EXPECT_EQ(max, 131071u - 4u);
  EXPECT_EQ(StartLimits::max_argument(), 131071u);
  SpawnOptions opts;
  opts.env = {{"BIG", std::string(max, 'x')}};
  const std::string forwarded(max, 'x');
  EXPECT_TRUE(StartLimits::fit(opts.env, {forwarded}));
  EXPECT_FALSE(StartLimits::fit(opts.env, {std::string(StartLimits::max_argument() + 1, 'y')}));
  auto child = start(R"s(echo ${#BIG}; "$(command -v printf)" '%s' "$BIG" | wc -c)s", opts);
  auto out = child->take_stdout();
  auto [lines, end] = run([&]() { return drain(*out); });
  EXPECT_EQ(lines, (std::vector<std::string>{std::to_string(max), std::to_string(max)}));

  opts.env = {{"BIG", std::string(max + 1, 'x')}};
  EXPECT_FALSE(StartLimits::fit(opts.env, {}));
  opts.script = "true";
  auto over = ChildProcess::spawn(io_.get_executor(), opts);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "Shell error: Failed to spawn bash: Argument list too long (os error 7)");
}

TEST_F(ChildProcessTest, StandardInputIsDevNullAndTheChildLeadsItsOwnGroup) {
  auto child = start("readlink /proc/self/fd/0; cat; echo after-cat; cut -d' ' -f5 /proc/$$/stat");
  auto out = child->take_stdout();
  auto [lines, end] = run([&]() { return drain(*out); });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "/dev/null");
  EXPECT_EQ(lines[1], "after-cat");
  EXPECT_EQ(lines[2], std::to_string(child->pid()));
}

TEST_F(ChildProcessTest, SpawnErrorsNameTheCause) {
  struct Case {
    std::string name;
    SpawnOptions opts;
    std::string want;
  };
  std::vector<Case> cases = {
      {"missing directory",
       {"true", "/nonexistent/vostrel-dir", {}},
       "Shell error: Failed to spawn bash: No such file or directory (os error 2)"},
      {"file as directory",
       {"true", "/etc/hostname", {}},
       "Shell error: Failed to spawn bash: Not a directory (os error 20)"},
      {"nul in a variable",
       {"true", "/tmp", {{"VOSTREL_PROMPT", std::string("a\0b", 3)}}},
       "Shell error: Failed to spawn bash: nul byte found in provided data"},
  };
  for (auto& c : cases) {
    auto child = ChildProcess::spawn(io_.get_executor(), c.opts);
    ASSERT_FALSE(child.has_value()) << c.name;
    EXPECT_EQ(child.error().message(), c.want) << c.name;
  }
}

TEST_F(ChildProcessTest, IdleLimitKeepsThePartialLine) {
  // cat writes both lines with one write, so they arrive together.
  auto child = start("printf abc; read -t 3 x < <(sleep 1); cat <<< $'def\\nnext'");
  auto out = child->take_stdout();
  auto first = run([&]() { return out->next_line(20ms); });
  EXPECT_EQ(first.kind, Kind::TimedOut);
  auto second = run([&]() { return out->next_line(); });
  EXPECT_EQ(second.kind, Kind::Line);
  EXPECT_EQ(second.line, "abcdef");
  // Buffered lines come back at once, whatever the limit.
  auto third = run([&]() { return out->next_line(1ms); });
  EXPECT_EQ(third.line, "next");
}

// The limit's timer outlives the lines read in time, so these pin what it
// still owes: each read's own limit, and nothing pending once reading is done.
TEST_F(ChildProcessTest, EachReadKeepsItsOwnLimit) {
  // Lines for longer than the limit, each well within it (an eighth of it, so
  // a busy machine's delays stay far inside): the timer set for the first read
  // runs out while later reads wait, and sets itself again.
  auto steady = start("for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo $i; sleep 0.25; done; sleep 30; echo late");
  auto out = steady->take_stdout();
  auto [lines, end] = run([&]() -> asio::awaitable<std::pair<std::vector<std::string>, LineRead>> {
    std::vector<std::string> got;
    for (;;) {
      auto r = co_await out->next_line(2s);
      if (r.kind != Kind::Line) co_return std::pair{got, r};
      got.push_back(r.line);
    }
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}));
  EXPECT_EQ(end.kind, Kind::TimedOut);

  // A shorter limit after a longer one: the timer set for the long one does
  // not stand for the short one.
  auto child = start("echo first; sleep 3; echo second");
  auto reader = child->take_stdout();
  auto [first, second] = run([&]() -> asio::awaitable<std::pair<LineRead, LineRead>> {
    auto a = co_await reader->next_line(1h);
    auto b = co_await reader->next_line(200ms);
    reader->close();
    co_return std::pair{a, b};
  });
  EXPECT_EQ(first.line, "first");
  EXPECT_EQ(second.kind, Kind::TimedOut);
}

TEST_F(ChildProcessTest, ALimitLeavesNothingPendingOnceReadingEnds) {
  // run() returns only once the loop has nothing left to do: an hour's timer
  // left behind would hold it.
  auto closed = start("echo a; sleep 30");
  auto out = closed->take_stdout();
  auto line = run([&]() -> asio::awaitable<LineRead> {
    auto r = co_await out->next_line(1h);
    out->close();
    co_return r;
  });
  EXPECT_EQ(line.line, "a");

  auto ended = start("echo a; echo b");
  auto reader = ended->take_stdout();
  auto kinds = run([&]() -> asio::awaitable<std::vector<Kind>> {
    std::vector<Kind> got;
    for (;;) {
      auto r = co_await reader->next_line(1h);
      got.push_back(r.kind);
      if (r.kind != Kind::Line) co_return got;
    }
  });
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Line, Kind::Line, Kind::End}));
}

TEST_F(ChildProcessTest, InvalidUtf8EndsReadingAsAFailure) {
  auto child = start("echo good; printf 'bad \\xff\\xfe\\n'; echo never-read");
  auto out = child->take_stdout();
  auto [lines, end] = run([&]() { return drain(*out); });
  EXPECT_EQ(lines, std::vector<std::string>{"good"});
  EXPECT_EQ(end.kind, Kind::Failed);
  EXPECT_FALSE(end.error.empty());
  EXPECT_EQ(run([&]() { return out->next_line(); }).kind, Kind::End);
}

TEST_F(ChildProcessTest, RawReadsKeepEveryByte) {
  auto child = start("printf 'a\\r\\nb\\xff'; printf 'loud\\n%.0s' $(seq 1 20000) >&2");
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  auto first = run([&]() { return out->next_line(); });
  EXPECT_EQ(first.line, "a");
  // Draining standard error lets the child finish writing 100 kB to it.
  run([&]() { return err->discard_rest(); });
  auto rest = run([&]() { return out->read_head(1000); });
  EXPECT_EQ(rest.bytes, "b\xff");
  EXPECT_FALSE(rest.cut);
  EXPECT_EQ(run([&]() { return child->wait(); })->code, 0);
}

// read_head keeps the beginning and reads the rest to its end, so the writer
// finishes; a character the end of the kept part would cut is not kept.
TEST_F(ChildProcessTest, ReadHeadKeepsTheBeginningAndDrainsTheRest) {
  struct Case {
    const char* name;
    std::size_t max;
    std::string bytes;
    bool cut;
  };
  // "ab", then "é" (two bytes), then "€" (three), then 1 MB more than the pipe holds.
  const std::vector<Case> cases = {
      {"all of it fits", 1 << 21, "", false},
      {"cut between characters", 4, "ab\xC3\xA9", true},
      {"cut inside the two-byte character", 3, "ab", true},
      {"cut inside the three-byte character", 6, "ab\xC3\xA9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = start("printf 'ab\\xc3\\xa9\\xe2\\x82\\xac'; head -c 1000000 /dev/zero");
    auto out = child->take_stdout();
    auto head = run([&]() { return out->read_head(c.max); });
    EXPECT_EQ(head.cut, c.cut);
    if (c.cut)
      EXPECT_EQ(head.bytes, c.bytes);
    else
      EXPECT_EQ(head.bytes.size(), 7u + 1000000u);
    EXPECT_EQ(run([&]() { return child->wait(30s); })->code, 0);
  }
}

// A line longer than the limit comes in pieces of the limit, the last one
// not continuing; the lines after it come whole.
TEST_F(ChildProcessTest, LongLinesComeInPiecesAndManyLinesWhole) {
  auto child = start("head -c 10485760 /dev/zero | tr '\\0' x; echo; seq 1 100000");
  auto out = child->take_stdout();
  auto reads = run([&]() -> asio::awaitable<std::vector<LineRead>> {
    std::vector<LineRead> got;
    for (;;) {
      auto r = co_await out->next_line();
      if (r.kind != Kind::Line) co_return got;
      got.push_back(std::move(r));
    }
  });
  const std::size_t pieces = 10485760 / LineReader::kMaxLine;
  ASSERT_EQ(reads.size(), pieces + 100000u);
  for (std::size_t i = 0; i < pieces; ++i) {
    EXPECT_EQ(reads[i].line, std::string(LineReader::kMaxLine, 'x')) << i;
    EXPECT_EQ(reads[i].continues, i + 1 < pieces) << i;
  }
  EXPECT_EQ(reads[pieces].line, "1");
  EXPECT_FALSE(reads[pieces].continues);
  EXPECT_EQ(reads.back().line, "100000");
}

// Whatever the length of a line, the reader holds no more of it than its
// limit: 128 MB in one line, on the pump's thread and in next_line with a
// small limit (standard error's), grow the program by a few MiB, not by the
// line. Pieces are cut between characters, and decode as the line would.
TEST_F(ChildProcessTest, ALineOfAnyLengthCostsNoMoreThanTheLimit) {
  constexpr std::size_t kLine = std::size_t(128) << 20;
  constexpr std::size_t kBound = std::size_t(16) << 20;
  const std::string script =
      "head -c " + std::to_string(kLine) + " /dev/zero | tr '\\0' x; printf '\\xe2\\x82\\xac\\xe9 end\\nafter\\n'";
  {
    SCOPED_TRACE("pump_lines");
    auto child = start(script);
    auto out = child->take_stdout();
    std::size_t xs = 0, pieces = 0, longest = 0;
    bool only_x = true;
    std::vector<std::pair<std::string, bool>> tail;  // the last piece of the long line, and what follows it
    test_support::PeakGrowth growth;
    auto end = run([&]() {
      return out->pump_lines(std::nullopt, [&](std::string_view text, bool line_ends) {
        longest = std::max(longest, text.size());
        if (!line_ends) {
          ++pieces;
          xs += text.size();
          only_x = only_x && text.find_first_not_of('x') == std::string_view::npos;
        } else {
          tail.emplace_back(text, line_ends);
        }
        return PumpNext{};
      });
    });
    EXPECT_LT(growth.bytes(), test_support::resident_bound(kBound));
    EXPECT_EQ(end.kind, Kind::End);
    EXPECT_EQ(xs, kLine);
    EXPECT_TRUE(only_x);
    EXPECT_EQ(pieces, kLine / LineReader::kMaxLine);
    EXPECT_LE(longest, LineReader::kMaxLine);
    EXPECT_EQ(tail,
              (std::vector<std::pair<std::string, bool>>{{"\xE2\x82\xAC\xEF\xBF\xBD end", true}, {"after", true}}));
  }
  {
    SCOPED_TRACE("next_line with a small limit, then drained");
    auto child = start("{ " + script + "; } >&2");
    auto err = child->take_stderr();
    test_support::PeakGrowth growth;
    auto first = run([&]() { return err->next_line(std::nullopt, 8192); });
    run([&]() { return err->discard_rest(); });
    EXPECT_LT(growth.bytes(), test_support::resident_bound(kBound));
    EXPECT_EQ(first.kind, Kind::Line);
    EXPECT_EQ(first.line, std::string(8192, 'x'));
    EXPECT_TRUE(first.continues);
    EXPECT_EQ(run([&]() { return child->wait(30s); })->code, 0);
  }
}

// pump_lines: every line to the handler until the ending, the limit in force
// the one the line before asked for, and the pipe read to its end afterwards.
TEST_F(ChildProcessTest, PumpHandsOutEveryLineUntilItsEnding) {
  struct Case {
    const char* name;
    const char* script;
    std::size_t stop_after;                                // lines handed out before the handler asks to stop; 0: never
    std::optional<std::chrono::milliseconds> later_limit;  // asked for by every line
    std::vector<std::string> lines;
    Kind ending;
  };
  const std::vector<Case> cases = {
      {"to the end, a last line without a newline too",
       "printf 'a\\r\\nb\\n\\ntail'",
       0,
       {},
       {"a", "b", "", "tail"},
       Kind::End},
      // 100,000 lines more than the pipe holds: the child finishes only if they are read.
      {"stopped, then a flood", "echo 1; echo 2; seq 1 100000; echo unread", 2, {}, {"1", "2"}, Kind::End},
      // A byte that is not UTF-8 is replaced, and the lines after it still come.
      {"invalid UTF-8",
       "echo one; printf 'caf\\xe9\\n\\xff\\xfe\\r\\n'; echo two",
       0,
       {},
       {"one", "caf\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD", "two"},
       Kind::End},
      // The first line's own limit is an hour: the shorter one it asks for holds.
      {"a line later than the limit it asked for",
       "echo first; sleep 3; echo late",
       0,
       100ms,
       {"first"},
       Kind::TimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = start(c.script);
    auto out = child->take_stdout();
    std::vector<std::string> got;
    const auto begun = std::chrono::steady_clock::now();
    auto end = run([&]() {
      return out->pump_lines(1h, [&](std::string_view line, bool line_ends) {
        EXPECT_TRUE(line_ends);
        got.emplace_back(line);
        return PumpNext{.stop = got.size() == c.stop_after, .limit = c.later_limit};
      });
    });
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 30s);
    EXPECT_EQ(end.kind, c.ending);
    run([&]() { return out->discard_rest(); });
    auto status = run([&]() { return child->wait(30s); });
    ASSERT_TRUE(status) << "the child was left blocked on a full pipe";
    EXPECT_EQ(status->code, 0);
    // Nothing was handed out once the pump had returned, though more came.
    EXPECT_EQ(got, c.lines);
  }
}

TEST_F(ChildProcessTest, PumpThrowsWhatTheHandlerThrew) {
  auto child = start("echo one; echo two; seq 1 100000");
  auto out = child->take_stdout();
  int calls = 0;
  EXPECT_THROW(run([&]() {
                 return out->pump_lines(std::nullopt, [&](std::string_view line, bool) -> PumpNext {
                   ++calls;
                   if (line == "two") throw std::runtime_error("boom");
                   return {};
                 });
               }),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(run([&]() { return child->wait(30s); })->code, 0);
}

// A process beyond the reader's reach (here the child itself, never killed)
// holds the pipe open: closing the reader ends the pump's thread and closes
// the pipe before it returns, however the pump ended.
TEST_F(ChildProcessTest, ClosingTheReaderEndsThePumpThreadAtOnce) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> limit;
    bool stop;
    Kind ending;
  };
  const std::vector<Case> cases = {
      {"stopped by its handler", std::nullopt, true, Kind::End},
      {"a line too late", 50ms, false, Kind::TimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t threads = LineReader::pump_threads();
    auto child = start("echo one; exec sleep 1000");
    auto out = child->take_stdout();
    child->take_stderr()->close();
    auto end = run([&]() {
      return out->pump_lines(std::nullopt,
                             [&](std::string_view, bool) { return PumpNext{.stop = c.stop, .limit = c.limit}; });
    });
    EXPECT_EQ(end.kind, c.ending);
    EXPECT_EQ(LineReader::pump_threads(), threads + 1);  // still reading what the child may write
    const std::size_t fds = test_support::open_descriptors();
    out->close();
    EXPECT_EQ(LineReader::pump_threads(), threads);
    EXPECT_EQ(test_support::open_descriptors(), fds - 2);  // the pipe and the thread's eventfd
  }
}

TEST_F(ChildProcessTest, WaitWithLimitThenKillReachesTheWholeGroup) {
  auto child = start("trap '' TERM; sleep 1000 & echo $!; wait");
  auto out = child->take_stdout();
  auto line = run([&]() { return out->next_line(); });
  pid_t grandchild = std::stoi(line.line);
  EXPECT_TRUE(test_support::process_alive(grandchild));
  auto status = run([&]() { return child->wait(30ms); });
  EXPECT_FALSE(status);
  EXPECT_FALSE(child->status());
  run([&]() { return child->kill_and_reap(); });
  ASSERT_TRUE(child->status());
  EXPECT_EQ(child->status()->signal, SIGKILL);
  EXPECT_FALSE(child->status()->code);
  EXPECT_TRUE(test_support::wait_until_gone(grandchild));
}

TEST_F(ChildProcessTest, ReapingANormalExitTakesWhatItLeftInItsGroup) {
  auto child = start("sleep 1000 & echo $!; exit 0");
  auto out = child->take_stdout();
  pid_t grandchild = std::stoi(run([&]() { return out->next_line(); }).line);
  auto status = run([&]() { return child->wait(); });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(test_support::wait_until_gone(grandchild));
}

TEST_F(ChildProcessTest, DestructorKillsAndReapsARunningChild) {
  auto child = start("sleep 1000 & echo $!; sleep 1000");
  auto out = child->take_stdout();
  pid_t grandchild = std::stoi(run([&]() { return out->next_line(); }).line);
  pid_t pid = child->pid();
  child.reset();
  errno = 0;
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);  // already reaped
  EXPECT_TRUE(test_support::wait_until_gone(grandchild));
}

TEST_F(ChildProcessTest, ChildStartsWithDefaultSignalsFromABlockingThread) {
  // The runtime's threads block every signal; the agent must not inherit that.
  std::unique_ptr<ChildProcess> child;
  std::thread t([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    signal(SIGTERM, SIG_IGN);
    child = start("kill -TERM $$; sleep 5; exit 3");
    signal(SIGTERM, SIG_DFL);
  });
  t.join();
  auto status = run([&]() { return child->wait(); });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);
}

}  // namespace
}  // namespace vostrel::platform
