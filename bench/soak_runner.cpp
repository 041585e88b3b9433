// Soak: the agent runner through 1,000 runs, 20 at a time, with every way a
// run can end mixed in, against the fake agent CLIs (tests/fixtures/bin). Not a
// timed test: it prints what a long-lived program must keep true and exits 1
// when a figure is off.
//   soak_runner [runs] [at-once]          (default 1000 20)
// Figures: runs started and ended; final events (exactly one per run); processes
// of the runs still alive afterwards (0); open descriptors before and after
// (equal, once the runs' pump threads have closed theirs); resident memory before and after (growth under 5 MB); MCP
// files left (0). "Before" is taken after a first round of runs, once the pools, the logger and the allocator's arenas
// exist, so the growth is what the runs leave behind.
#include <dirent.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "build_config.hpp"
#include "app/command_table.hpp"
#include "runner/process_commands.hpp"
#include "app/state.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vostrel;

namespace {

// Counts each run's final agent-chunk (done, or an error) and wakes the driver.
class CountingApp final : public AppHandle {
 public:
  explicit CountingApp(fs::path data) : data_(std::move(data)) {}
  void emit(std::string_view name, const json& payload) override {
    if (name != "agent-chunk") return;
    auto done = payload.find("done");
    auto error = payload.find("error");
    bool final = (done != payload.end() && *done == true) || (error != payload.end() && !error->is_null());
    if (!final) return;
    std::lock_guard lock(mu_);
    ++finals_[payload.value("responseId", "")];
    ++ended_;
    cv_.notify_all();
  }
  Result<fs::path> app_data_dir() const override { return data_; }

  void wait_ended(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ended_ >= n; });
  }
  std::map<std::string, int> finals() const {
    std::lock_guard lock(mu_);
    return finals_;
  }

 private:
  fs::path data_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, int> finals_;
  int ended_ = 0;
};

int open_fds() {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 20, '\n');
  }
  return -1;
}

// Processes (not zombies) whose environment carries this soak's marker: every
// agent, its shell and its grandchildren inherit it.
int marked_processes(const std::string& marker) {
  int n = 0;
  for (auto& e : fs::directory_iterator("/proc")) {
    auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == getpid()) continue;
    std::ifstream env(e.path() / "environ", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(env)), {});
    if (all.find(marker) == std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string pid, comm, state;
    stat >> pid >> comm >> state;
    if (state != "Z") ++n;
  }
  return n;
}

int files_in(const fs::path& dir) {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

struct Ending {
  const char* name;
  const char* provider;
  std::string transcript;
  bool network_key = false;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int at_once = argc > 2 ? std::atoi(argv[2]) : 20;
  spdlog::set_level(spdlog::level::err);  // the runs' warnings are expected
  signal(SIGPIPE, SIG_IGN);

  char tmpl[] = "/tmp/vostrel-soak-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const fs::path root = tmpl;
  const fs::path transcripts = root / "transcripts", project = root / "project", home = root / "home";
  for (auto& d : {transcripts, project, home}) fs::create_directories(d);
  const std::string fixtures = VOSTREL_FIXTURES_DIR;
  const std::string marker = fmt::format("VOSTREL_SOAK={}", getpid());
  setenv("VOSTREL_SOAK", std::to_string(getpid()).c_str(), 1);
  setenv("PATH", (fixtures + "/bin:" + std::getenv("PATH")).c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  setenv("FAKE_TRANSCRIPT_DIR", transcripts.c_str(), 1);
  setenv("FAKE_PIDFILE", (root / "grandchildren").c_str(), 1);
  for (const char* v : {"FAKE_TRANSCRIPT", "FAKE_RECORD_DIR", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY"})
    unsetenv(v);

  auto fixture = [&](const char* name) {
    std::ifstream in(fixtures + "/transcripts/" + name);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::vector<Ending> endings = {
      {"success", "claude", fixture("claude_stream_success.jsonl")},
      {"success-with-mcp", "claude", fixture("claude_stream_success.jsonl"), true},
      {"failure", "codex", "partial\n@@stderr something broke\n@@exit 3\n"},
      {"idle-timeout", "codex", "@@hang\n"},
      {"cli-too-old", "claude", fixture("claude_too_old_result.jsonl")},
      {"term-ignoring-with-grandchildren", "gemini", "@@ignore-term\n@@grandchild\n@@grandchild-stderr\n@@hang\n"},
      {"ten-mb-line", "codex", "@@bigline 10485760\n"},
      {"invalid-utf8", "gemini", "@@raw ok \\xff\\xfe\\xc3 end\\n\n@@exit 0\n"},
      {"worker-crash", "codex", "before\ncrash-the-worker\nafter\n"},
  };
  for (const auto& e : endings) std::ofstream(transcripts / e.name) << e.transcript;

  CliRunLimits limits;
  limits.first_output = std::chrono::milliseconds(300);
  limits.between_output = std::chrono::milliseconds(300);
  limits.exit_wait = std::chrono::milliseconds(2000);
  limits.on_line = [](std::string_view line) {
    if (line == "crash-the-worker") throw std::runtime_error("the soak's worker crash");
  };

  auto app = std::make_shared<CountingApp>(root / "data");
  int rss_before = 0, fds_before = 0, fds_after = 0;
  long rss_after = 0;
  std::map<std::string, int> per_ending;
  int started = 0;
  auto t0 = std::chrono::steady_clock::now();
  // Descriptors are counted with no runtime up, before and after. A run's
  // output pipes close on the child's own pump thread, a moment after its final
  // event and after the runtime may have gone, so the count after is the one
  // the process settles at: one that stays above "before" is a leak.
  fds_before = open_fds();
  {
    Runtime runtime(4, 2);
    CommandTable table(app, AppState::create(), runtime);
    register_process_commands(table, limits);
    const int warmup = std::min(at_once, runs);
    for (int i = 0; i < runs + warmup; ++i) {
      if (i == warmup) {
        app->wait_ended(warmup);
        malloc_trim(0);
        rss_before = static_cast<int>(rss_kb());
      }
      if (i >= at_once) app->wait_ended(i - at_once + 1);  // at most `at_once` in flight
      const Ending& e = endings[static_cast<std::size_t>(i) % endings.size()];
      json args = {{"prompt", fmt::format("transcript:{} run {}", e.name, i)},
                   {"projectDir", project.string()},
                   {"responseId", fmt::format("soak-{}", i)},
                   {"systemPrompt", ""},
                   {"conversationContext", ""},
                   {"agentProvider", e.provider}};
      if (e.network_key) {
        args["networkKey"] = std::string(build::kKeyPrefix) + "soak-key";
        args["capability"] = "full";
      }
      table.invoke("run_agent_stream", std::move(args), [](Answer) {});
      ++started;
      if (i >= warmup) ++per_ending[e.name];
    }
    app->wait_ended(runs + warmup);
    // Measured with the runtime still up, as "before" was.
    malloc_trim(0);
    rss_after = rss_kb();
  }  // the runtime joins its pools here
  fds_after = open_fds();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       fds_after > fds_before && std::chrono::steady_clock::now() < until; fds_after = open_fds())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  const int alive = marked_processes(marker);
  const int mcp_left = files_in(root / "data" / "mcp");
  auto finals = app->finals();
  int ended = 0, not_one = 0;
  for (auto& [id, n] : finals) {
    ended += 1;
    if (n != 1) ++not_one;
  }
  const int total = runs + std::min(at_once, runs);
  not_one += total - static_cast<int>(finals.size());

  std::printf("soak: %d runs (+%d warm-up), %d at once, %.1f s\n", runs, total - runs, at_once, seconds);
  for (auto& [name, n] : per_ending) std::printf("  %-34s %d runs\n", name.c_str(), n);
  std::printf("runs started                      %d\n", started);
  std::printf("runs ended                        %d\n", ended);
  std::printf("runs without exactly one final    %d\n", not_one);
  std::printf("processes of the runs alive       %d\n", alive);
  std::printf("open descriptors before / after   %d / %d\n", fds_before, fds_after);
  std::printf("resident memory before / after    %.1f MB / %.1f MB (growth %.2f MB)\n", rss_before / 1024.0,
              rss_after / 1024.0, (rss_after - rss_before) / 1024.0);
  std::printf("MCP files left                    %d\n", mcp_left);

  std::error_code ec;
  fs::remove_all(root, ec);
  const bool ok = not_one == 0 && alive == 0 && fds_after == fds_before && rss_after - rss_before < 5 * 1024 &&
                  mcp_left == 0 && started == total;
  std::printf("%s\n", ok ? "soak: ok" : "soak: FAILED");
  return ok ? 0 : 1;
}
