// The Windows child process against a stand-in for bash and an agent
// (agent_standin.cpp, built as standin/bash.exe beside this program).
#include <windows.h>
#include <psapi.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "platform/child_process.hpp"
#include "child_process_fixture.hpp"
#include "temp_dir.hpp"

namespace vostrel::platform {
namespace {

using namespace std::chrono_literals;
using Kind = LineRead::Kind;

std::filesystem::path own_folder() {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path();
}

// Sets PATH for the span of one test, and puts the old one back.
class ScopedPath {
 public:
  explicit ScopedPath(const std::wstring& value) {
    std::wstring old(32767, L'\0');
    old.resize(::GetEnvironmentVariableW(L"PATH", old.data(), static_cast<DWORD>(old.size())));
    old_ = old;
    ::SetEnvironmentVariableW(L"PATH", value.c_str());
  }
  ~ScopedPath() { ::SetEnvironmentVariableW(L"PATH", old_.c_str()); }

 private:
  std::wstring old_;
};

// Whether the process is gone within `limit` (it may be ending).
bool gone_within(DWORD pid, DWORD limit_ms) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;
  const bool gone = ::WaitForSingleObject(h, limit_ms) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return gone;
}

bool running(DWORD pid) { return !gone_within(pid, 0); }

class ChildProcessWindowsTest : public test::ChildProcessFixture {
 protected:
  ChildProcessWindowsTest() : path_((own_folder() / "standin").wstring() + L";" + current_path()) {}

  static std::wstring current_path() {
    std::wstring p(32767, L'\0');
    p.resize(::GetEnvironmentVariableW(L"PATH", p.data(), static_cast<DWORD>(p.size())));
    return p;
  }

  ScopedPath path_;
};

TEST_F(ChildProcessWindowsTest, ReadsLinesEnvironmentFolderNullInputAndExitCode) {
  test::TempDir tmp("child-cwd");
  SpawnOptions opts;
  opts.working_dir = tmp.path();
  opts.env = {{"VOSTREL_PROMPT", "first"}, {"Extra", "x y"}, {"vostrel_prompt", "it's \"$(rm -rf /)\" ä"}};
  auto child = start("echo one\nenv VOSTREL_PROMPT\nenv EXTRA\npwd\nstdin\nerr oops\npartial tail\nexit 7", opts);
  ASSERT_TRUE(child);
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  ASSERT_TRUE(out && err);
  auto [lines, end] = run([&]() { return drain(*out); });
  EXPECT_EQ(end.kind, Kind::End);
  // Names compare case-insensitively, as Windows does: the last pair wins.
  std::vector<std::string> want = {"one", "it's \"$(rm -rf /)\" ä", "x y", tmp.path().string(), "eof", "tail"};
  EXPECT_EQ(lines, want);
  auto [err_lines, err_end] = run([&]() { return drain(*err); });
  EXPECT_EQ(err_lines, std::vector<std::string>{"oops"});
  auto status = run([&]() { return child->wait(); });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 7);
  EXPECT_EQ(status->signal, 0);
}

TEST_F(ChildProcessWindowsTest, TheScriptArrivesUnchangedThroughWindowsQuoting) {
  const std::vector<std::string> script = {
      "script",
      R"(# "quoted words" and 'single' ones)",
      R"(# back\slashes\\ before \"escaped\" quotes \\"and\\\" runs)",
      "# tabs\tand  spaces, a trailing backslash\\",
  };
  std::string text;
  for (const auto& l : script) text += (text.empty() ? "" : "\n") + l;
  text += "\\";  // a backslash right before the closing quote
  auto child = start(text);
  ASSERT_TRUE(child);
  auto out = child->take_stdout();
  auto [lines, end] = run([&]() { return drain(*out); });
  auto want = script;
  want.back() += "\\";
  want.push_back("--end");
  EXPECT_EQ(lines, want);
}

TEST_F(ChildProcessWindowsTest, WaitWithLimitThenKillEndsTheWholeJob) {
  auto child = start("ignore\nspawn\nsleep 600000");
  ASSERT_TRUE(child);
  auto out = child->take_stdout();
  auto line = run([&]() { return out->next_line(); });
  ASSERT_EQ(line.kind, Kind::Line);
  const DWORD grandchild = std::stoul(line.line);
  EXPECT_TRUE(running(grandchild));
  EXPECT_FALSE(run([&]() { return child->wait(50ms); }));
  run([&]() { return child->kill_and_reap(); });
  ASSERT_TRUE(child->status());
  EXPECT_EQ(child->status()->signal, 9);
  EXPECT_FALSE(child->status()->code);
  EXPECT_TRUE(gone_within(grandchild, 5000));
}

TEST_F(ChildProcessWindowsTest, ANormalExitTakesWhatItLeftInItsJob) {
  auto child = start("spawn\nexit 0");
  ASSERT_TRUE(child);
  auto out = child->take_stdout();
  const DWORD grandchild = std::stoul(run([&]() { return out->next_line(); }).line);
  auto status = run([&]() { return child->wait(); });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(gone_within(grandchild, 5000));
}

TEST_F(ChildProcessWindowsTest, DestructorKillsARunningChildAndItsJob) {
  auto child = start("ignore\nspawn\nsleep 600000");
  ASSERT_TRUE(child);
  auto out = child->take_stdout();
  const DWORD grandchild = std::stoul(run([&]() { return out->next_line(); }).line);
  const auto pid = static_cast<DWORD>(child->pid());
  child.reset();
  EXPECT_TRUE(gone_within(pid, 5000));
  EXPECT_TRUE(gone_within(grandchild, 5000));
}

TEST_F(ChildProcessWindowsTest, IdleLimitKeepsThePartialLine) {
  auto child = start("partial abc\nsleep 300\necho def");
  ASSERT_TRUE(child);
  auto out = child->take_stdout();
  EXPECT_EQ(run([&]() { return out->next_line(20ms); }).kind, Kind::TimedOut);
  auto line = run([&]() { return out->next_line(); });
  EXPECT_EQ(line.kind, Kind::Line);
  EXPECT_EQ(line.line, "abcdef");
}

// pump_lines on the caller's loop: every line until the handler stops it,
// and the limit the line before asked for.
TEST_F(ChildProcessWindowsTest, PumpHandsOutLinesUntilStoppedOrLate) {
  struct Case {
    const char* name;
    const char* script;
    std::chrono::milliseconds later_limit;  // asked for by every line
    std::vector<std::string> lines;
    Kind ending;
  };
  const std::vector<Case> cases = {
      {"to the end", "echo a\necho b\npartial tail", 1h, {"a", "b", "tail"}, Kind::End},
      {"stopped", "echo a\necho stop\necho unread", 1h, {"a", "stop"}, Kind::End},
      // The first line's own limit is an hour: the shorter one it asks for holds.
      {"late", "echo a\nsleep 3000\necho late", 200ms, {"a"}, Kind::TimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = start(c.script);
    ASSERT_TRUE(child);
    auto out = child->take_stdout();
    std::vector<std::string> got;
    auto end = run([&]() {
      return out->pump_lines(1h, [&](std::string_view line, bool) {
        got.emplace_back(line);
        return PumpNext{.stop = line == "stop", .limit = c.later_limit};
      });
    });
    EXPECT_EQ(end.kind, c.ending);
    EXPECT_EQ(got, c.lines);
    out->close();
    child->kill_group();
  }
}

// The same bounds as on Linux, on the caller's loop: a line longer than the
// limit is handed out in pieces as it comes, so the reader never holds more
// than the limit of it (the resident size, looked at as each piece arrives,
// stays within a few MiB of where it started), and the lines after it come
// whole; a byte that is not UTF-8 is replaced, and reading goes on.
TEST_F(ChildProcessWindowsTest, PumpHoldsNoMoreOfALineThanItsLimitAndReplacesBadBytes) {
  constexpr std::size_t kLine = std::size_t(16) << 20;
  auto resident = [] {
    PROCESS_MEMORY_COUNTERS counters{};
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<std::size_t>(counters.WorkingSetSize);
  };
  auto child = start("xs " + std::to_string(kLine) + "\nbyte e9\necho  end\npartial caf\nbyte e9\necho \necho two");
  ASSERT_TRUE(child);
  auto out = child->take_stdout();
  std::size_t xs = 0, pieces = 0, peak = 0;
  std::vector<std::string> lines;
  const std::size_t base = resident();
  auto end = run([&]() {
    return out->pump_lines(std::nullopt, [&](std::string_view text, bool line_ends) {
      peak = std::max(peak, resident());
      EXPECT_LE(text.size(), LineReader::kMaxLine);
      if (!line_ends) {
        ++pieces;
        xs += text.size();
      } else {
        lines.emplace_back(text);
      }
      return PumpNext{};
    });
  });
  EXPECT_EQ(end.kind, Kind::End);
  EXPECT_LT(peak - std::min(peak, base), std::size_t(12) << 20);
  EXPECT_EQ(xs, kLine);
  EXPECT_EQ(pieces, kLine / LineReader::kMaxLine);
  EXPECT_EQ(lines, (std::vector<std::string>{"\xEF\xBF\xBD end", "caf\xEF\xBF\xBD", "two"}));
}

// Standard error's reads: a line longer than the limit asked for comes as its
// first piece, and the rest is drained.
TEST_F(ChildProcessWindowsTest, AReadWithASmallLimitGivesTheLinesBeginning) {
  auto child = start("errxs 1000000\nexit 0");
  ASSERT_TRUE(child);
  auto err = child->take_stderr();
  auto first = run([&]() { return err->next_line(std::nullopt, 8192); });
  EXPECT_EQ(first.kind, Kind::Line);
  EXPECT_EQ(first.line, std::string(8192, 'x'));
  EXPECT_TRUE(first.continues);
  run([&]() { return err->discard_rest(); });
  auto status = run([&]() { return child->wait(30s); });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST_F(ChildProcessWindowsTest, NoBashOnTheSearchPathIsAClearStartError) {
  test::TempDir empty("no-bash");
  ScopedPath path(empty.path().wstring());
  SpawnOptions opts;
  opts.script = "echo never";
  auto child = ChildProcess::spawn(io_.get_executor(), opts);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message(),
            "Shell error: Failed to spawn bash: bash.exe was not found in the folders of PATH (install Git for "
            "Windows, or add its bin folder to PATH)");
}

TEST_F(ChildProcessWindowsTest, StandardInputFromAFileThatItsOwnerMayRemove) {
  test::TempDir tmp("child-stdin");
  const auto file = tmp.path() / "prompt.txt";
  const std::string text = "first line\nit's \"quoted\" * $HOME\n" + std::string(40000, 'p');
  std::ofstream(file, std::ios::binary) << text;
  SpawnOptions opts;
  opts.stdin_file = file;
  auto child = start("stdin-all", opts);
  ASSERT_TRUE(child);
  // Opened with delete sharing: the run's owner can remove it at any time.
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::remove(file, ec)) << ec.message();
  auto out = child->take_stdout();
  auto [lines, end] = run([&]() { return drain(*out); });
  std::string got;
  for (const auto& l : lines) got += l + "\n";
  EXPECT_EQ(got, text + "\n--end\n");

  opts.stdin_file = tmp.path() / "missing.txt";
  opts.script = "stdin";
  EXPECT_FALSE(ChildProcess::spawn(io_.get_executor(), opts).has_value());
}

// What fit() accepts starts and arrives whole; the environment block and the
// command line each hold at most 32,767 characters.
TEST_F(ChildProcessWindowsTest, StartLimitsOfTheEnvironmentBlockAndCommandLine) {
  const std::size_t max = StartLimits::max_variable("BIG");
  ASSERT_GT(max, 1000u);
  ASSERT_LT(max, 32767u);
  SpawnOptions opts;
  opts.env = {{"BIG", std::string(max, 'x')}};
  EXPECT_TRUE(StartLimits::fit(opts.env, {}));
  auto child = start("envlen BIG", opts);
  ASSERT_TRUE(child);
  auto out = child->take_stdout();
  auto [lines, end] = run([&]() { return drain(*out); });
  EXPECT_EQ(lines, std::vector<std::string>{std::to_string(max)});

  EXPECT_FALSE(StartLimits::fit({{"BIG", std::string(max + 1, 'x')}}, {}));
  EXPECT_FALSE(StartLimits::fit({}, {std::string(StartLimits::max_argument() + 1, 'y')}));
  EXPECT_TRUE(StartLimits::fit({}, {std::string(StartLimits::max_argument(), 'y')}));
  // Characters, not bytes: "ä" is one.
  EXPECT_EQ(StartLimits::size_of("\xC3\xA4"), 1u);
}

TEST_F(ChildProcessWindowsTest, NulBytesAreRefusedBeforeStarting) {
  SpawnOptions opts;
  opts.script = std::string("echo a\0b", 8);
  auto child = ChildProcess::spawn(io_.get_executor(), opts);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message(), "Shell error: Failed to spawn bash: nul byte found in provided data");
}

}  // namespace
}  // namespace vostrel::platform
