// End-to-end latency of a streaming command-line run: from the moment the agent
// child writes a line to the moment its agent-chunk reaches the application
// handle, through the real run_agent_stream (bash, the child's pipe, the line
// reader, the parser, the run events). Measured with 1 and with 50 concurrent
// runs, and against the same pipeline in Node.js (child_process + readline),
// the way most desktop agent wrappers do it. Two floor lines read the same
// child's lines in a bare loop (one plain thread per run, blocked in read(2)
// on the pipe, or in epoll_wait(2) as an event loop is; the time taken as the
// wait returns): what is left of a median above them is ours, the rest is the
// kernel waking a thread on a pipe write.
//
// Beside the times (which a loaded machine stretches with its run-queue waits)
// it counts the context switches of this process's threads per line: a figure
// the load leaves alone, and the one the hand-off of a line between threads
// shows in.
//
// The child is this program itself (--child N INTERVAL_US): after a pause that
// lets every run of the round start, it writes N lines "t=<CLOCK_MONOTONIC ns>",
// one every INTERVAL_US microseconds.
//
// `run_latency_bench --profile RUNS LINES` runs only one vostrel round, for
// counting instructions under callgrind (the child is not traced): the
// difference between two line counts, over their difference, is the cost of a
// line in this process.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "runner/process_commands.hpp"
#include "app/state.hpp"

namespace {

using namespace vostrel;
namespace fs = std::filesystem;

constexpr int kLines = 200;
constexpr int kIntervalUs = 2000;
constexpr int kStartPauseUs = 4'000'000;

std::int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int run_child(int lines, int interval_us) {
  usleep(kStartPauseUs);
  for (int i = 0; i < lines; ++i) {
    usleep(interval_us);
    std::string line = fmt::format("t={}\n", now_ns());
    if (::write(1, line.data(), line.size()) < 0) return 1;
  }
  return 0;
}

struct Figures {
  double median_us = 0, p99_us = 0;
  std::size_t samples = 0;
  double switches_per_line = -1;  // none for Node
};

// Context switches, voluntary or not, of every thread of this process so far.
long context_switches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

Figures figures(std::vector<double> ns) {
  Figures f;
  if (ns.empty()) return f;
  std::sort(ns.begin(), ns.end());
  f.samples = ns.size();
  f.median_us = ns[ns.size() / 2] / 1000.0;
  f.p99_us = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1000.0;
  return f;
}

// Records, for every delta, how long ago its line was written.
class LatencyApp : public AppHandle {
 public:
  explicit LatencyApp(fs::path dir) : dir_(std::move(dir)) {}
  void emit(std::string_view name, const nlohmann::json& payload) override {
    const std::int64_t arrived = now_ns();  // before this handle's own work
    if (name != "agent-chunk") return;
    const auto& chunk = payload["chunk"].get_ref<const std::string&>();
    std::lock_guard lock(mu_);
    if (!chunk.empty()) {
      latencies_.push_back(double(arrived - std::stoll(chunk.substr(2))));
    } else {
      if (!payload["error"].is_null()) failures_.push_back(payload["error"].get<std::string>());
      ++finished_;
      cv_.notify_all();
    }
  }
  // Declared as the handle declares it, so bench/baseline.sh can build this file against earlier commits too.
  auto app_data_dir() const -> decltype(std::declval<const AppHandle&>().app_data_dir()) override { return dir_; }

  void wait_finished(int runs) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return finished_ >= runs; });
  }
  std::vector<double> latencies() {
    std::lock_guard lock(mu_);
    return latencies_;
  }
  std::vector<std::string> failures() {
    std::lock_guard lock(mu_);
    return failures_;
  }

 private:
  fs::path dir_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<double> latencies_;
  std::vector<std::string> failures_;
  int finished_ = 0;
};

std::string child_command(const std::string& self, int lines = kLines) {
  return fmt::format("'{}' --child {} {}", self, lines, kIntervalUs);
}

Figures run_vostrel(const std::string& self, int runs, const fs::path& scratch, int lines = kLines) {
  Runtime runtime;
  auto app = std::make_shared<LatencyApp>(scratch / "data");
  const long switches_before = context_switches();
  CommandTable table(app, AppState::create(), runtime);
  register_process_commands(table);
  for (int i = 0; i < runs; ++i) {
    nlohmann::json args = {{"prompt", "bench"},
                           {"projectDir", scratch.string()},
                           {"responseId", fmt::format("bench-{}", i)},
                           {"systemPrompt", ""},
                           {"conversationContext", ""},
                           {"agentProvider", "custom"},
                           {"customCommand", child_command(self, lines)}};
    std::promise<Answer> answered;
    table.invoke("run_agent_stream", args, [&](Answer a) { answered.set_value(std::move(a)); });
    auto a = answered.get_future().get();
    if (!a) {
      std::fprintf(stderr, "run did not start: %s\n", a.error().dump().c_str());
      std::exit(1);
    }
  }
  app->wait_finished(runs);
  const long switches = context_switches() - switches_before;
  for (auto& f : app->failures()) std::fprintf(stderr, "run failed: %s\n", f.c_str());
  Figures f = figures(app->latencies());
  if (f.samples) f.switches_per_line = double(switches) / double(f.samples);
  return f;
}

// The floors: each run's child read by a plain thread of its own, taking the
// time as the wait returns. `Wait::Read` blocks in read(2) on the pipe;
// `Wait::Epoll` waits in epoll_wait(2) and then reads what is there, as an
// event loop does (the kernel may wake an epoll waiter otherwise than a reader).
enum class Wait { Read, Epoll };

Figures run_floor(const std::string& self, int runs, Wait wait) {
  std::vector<FILE*> children;
  for (int i = 0; i < runs; ++i) {
    FILE* p = ::popen(child_command(self).c_str(), "r");
    if (!p) {
      std::perror("popen");
      std::exit(1);
    }
    children.push_back(p);
  }
  std::vector<std::vector<double>> per_run(runs);
  std::vector<std::thread> readers;
  for (int i = 0; i < runs; ++i)
    readers.emplace_back([fd = ::fileno(children[i]), wait, &ns = per_run[i]] {
      int ep = -1;
      if (wait == Wait::Epoll) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ep = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
      }
      char buf[4096];
      std::string pending;
      for (bool open = true; open;) {
        std::int64_t arrived = 0;
        if (ep >= 0) {
          epoll_event ev{};
          if (::epoll_wait(ep, &ev, 1, -1) < 0) continue;
          arrived = now_ns();
        }
        // Blocking: one read, timed as it returns. Non-blocking (after the
        // wait): everything there is.
        for (;;) {
          const ssize_t n = ::read(fd, buf, sizeof buf);
          if (ep < 0) arrived = now_ns();
          if (n < 0 && errno == EAGAIN) break;
          if (n <= 0) {
            open = false;
            break;
          }
          pending.append(buf, std::size_t(n));
          if (ep < 0) break;
        }
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
          ns.push_back(double(arrived - std::stoll(pending.substr(2, nl - 2))));
      }
      if (ep >= 0) ::close(ep);
    });
  for (auto& t : readers) t.join();
  for (FILE* p : children) ::pclose(p);
  std::vector<double> all;
  for (auto& ns : per_run) all.insert(all.end(), ns.begin(), ns.end());
  return figures(std::move(all));
}

Figures run_node(const std::string& self, int runs) {
  fs::path script = fs::path(VOSTREL_BENCH_DIR) / "node_pipeline.mjs";
  std::string cmd = fmt::format("node '{}' {} \"$0\"", script.string(), runs);
  // The child command travels as $0 so no quoting of it is needed here.
  std::string full = fmt::format("bash -c '{}' '{}'", cmd, child_command(self));
  std::vector<double> ns;
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) return {};
  char buf[64];
  while (std::fgets(buf, sizeof buf, p)) ns.push_back(std::atof(buf));
  ::pclose(p);
  return figures(std::move(ns));
}

void print(const char* label, const Figures& f) {
  std::printf("%-28s median %9.1f us   p99 %9.1f us   (%zu lines", label, f.median_us, f.p99_us, f.samples);
  if (f.switches_per_line >= 0) std::printf(", %.2f thread switches per line", f.switches_per_line);
  std::printf(")\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return run_child(std::atoi(argv[2]), std::atoi(argv[3]));
  std::string self = fs::read_symlink("/proc/self/exe").string();
  fs::path scratch = fs::temp_directory_path() / fmt::format("vostrel-bench-{}", ::getpid());
  fs::create_directories(scratch);
  ::setenv("HOME", scratch.c_str(), 1);  // no user start-up files in the agent's shell

  if (argc == 4 && std::string(argv[1]) == "--profile") {
    const int runs = std::atoi(argv[2]), lines = std::atoi(argv[3]);
    print(fmt::format("vostrel, {} run(s)", runs).c_str(), run_vostrel(self, runs, scratch, lines));
    fs::remove_all(scratch);
    return 0;
  }

  std::printf("line written by the agent -> agent-chunk at the application handle\n");
  std::printf("%d lines per run, one every %d us\n\n", kLines, kIntervalUs);
  Figures v1 = run_vostrel(self, 1, scratch);
  print("vostrel, 1 run", v1);
  Figures v50 = run_vostrel(self, 50, scratch);
  print("vostrel, 50 runs", v50);
  Figures f1 = run_floor(self, 1, Wait::Read);
  print("floor (bare read), 1 run", f1);
  Figures f50 = run_floor(self, 50, Wait::Read);
  print("floor (bare read), 50 runs", f50);
  Figures e1 = run_floor(self, 1, Wait::Epoll);
  print("floor (bare epoll), 1 run", e1);
  Figures e50 = run_floor(self, 50, Wait::Epoll);
  print("floor (bare epoll), 50 runs", e50);
  Figures n1 = run_node(self, 1);
  print("node readline, 1 run", n1);
  Figures n50 = run_node(self, 50);
  print("node readline, 50 runs", n50);

  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("load average: %s", [] {
    static char buf[64] = "?\n";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
      std::fclose(f);
    }
    return buf;
  }());
  std::printf("\nnode / vostrel median: %.1fx (1 run), %.1fx (50 runs)   goal >= 3x\n",
              ratio(n1.median_us, v1.median_us), ratio(n50.median_us, v50.median_us));
  std::printf("vostrel 50 runs / 1 run median: %.2fx   goal <= 2x;   median 1 run %.1f us   goal <= 15 us\n",
              ratio(v50.median_us, v1.median_us), v1.median_us);
  std::printf(
      "vostrel over the floors (median): 1 run %.1f us (read) %.1f us (epoll), 50 runs %.1f us (read) %.1f us "
      "(epoll)\n",
      v1.median_us - f1.median_us, v1.median_us - e1.median_us, v50.median_us - f50.median_us,
      v50.median_us - e50.median_us);
  fs::remove_all(scratch);
  return 0;
}
