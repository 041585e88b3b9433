// Crash trials for stored data: a child process writes the settings file, the
// Gemini policy file or a run's MCP file, and is killed (SIGKILL) at a random
// moment of that write. After each kill the file must hold the old whole record
// or the new one, with its mode (owner-only for the files that hold keys), and
// the temporary files the killed writers leave must go with the next write. Not
// a timed test: it prints the figures and exits 1 when a file was corrupt or a
// temporary file stayed.
//   crash_trials [trials]        (default 1000, spread over the three files)
// The kill lands uniformly within twice the time one write takes on this
// machine (measured first), so it falls before, inside and after the write.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "runner/agent_providers.hpp"
#include "platform/atomic_file.hpp"
#include "runner/mcp_config.hpp"
#include "app/settings.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vostrel;

namespace {

class FolderApp final : public AppHandle {
 public:
  explicit FolderApp(fs::path dir) : dir_(std::move(dir)) {}
  void emit(std::string_view, const json&) override {}
  Result<fs::path> app_data_dir() const override { return dir_; }

 private:
  fs::path dir_;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool has_mode(const fs::path& p, mode_t mode) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & 0777) == mode;
}

// A record big enough that a write takes a while (a quarter megabyte).
AppSettings record(int version) {
  AppSettings s;
  s.machineName = fmt::format("machine-{}-", version) + std::string(256 * 1024, static_cast<char>('a' + version % 26));
  s.anthropicApiKey = fmt::format("sk-ant-{}", version);
  s.apiBaseUrl = "http://127.0.0.1:8787";
  return s;
}

std::string settings_text(int version) {
  json file = {{"app_settings", record(version).to_json_value()}, {"schema_version", 2}};
  return file.dump();
}

enum class Writer { Settings, GeminiPolicy, Mcp };

// Files that hold keys are owner-only; the Gemini policy holds none and is
// written readable by all (the CLI reads it), so it keeps 0644.
mode_t mode_of(Writer w) { return w == Writer::GeminiPolicy ? 0644 : 0600; }
constexpr const char* kWriterNames[] = {"settings file", "Gemini policy", "MCP file"};

struct Files {
  fs::path dir;
  fs::path target(Writer w) const {
    switch (w) {
      case Writer::Settings:
        return dir / kSettingsFile;
      case Writer::GeminiPolicy:
        return dir / kGeminiPolicyFileName;
      case Writer::Mcp:
        return mcp_config_path(dir / "mcp", "trial");
    }
    return {};
  }
};

// The writes a child makes, each the program's own code path.
void write_new(Writer w, const fs::path& dir, int version) {
  FolderApp app(dir);
  switch (w) {
    case Writer::Settings:
      (void)write_settings_store(app, record(version));
      return;
    case Writer::GeminiPolicy:
      (void)ensure_gemini_policy(dir);
      return;
    case Writer::Mcp: {
      auto file = McpConfigFile::write(app, "trial", "http://127.0.0.1:8787", fmt::format("vs_key_{}", version));
      if (file) new McpConfigFile(std::move(*file));  // kept: the process ends without removing it
      return;
    }
  }
}

// The old whole record, put in place by the parent before a trial.
void write_old(Writer w, const Files& f, int version) {
  std::string text;
  switch (w) {
    case Writer::Settings:
      text = settings_text(version);
      break;
    case Writer::GeminiPolicy:
      text = fmt::format("# an older policy, version {}\n", version);
      break;
    case Writer::Mcp:
      text = mcp_config_text("http://127.0.0.1:8787", fmt::format("vs_key_{}", version));
      break;
  }
  if (!write_file_atomic(f.target(w), text, {.mode = mode_of(w)})) std::abort();
}

// Old or new, byte for byte.
bool whole(Writer w, const Files& f, int old_version, int new_version) {
  const std::string now = read_all(f.target(w));
  switch (w) {
    case Writer::Settings: {
      json j = json::parse(now, nullptr, false);
      if (!j.is_object() || !j.contains("app_settings")) return false;
      auto got = AppSettings::from_json_value(j["app_settings"]);
      return got && (*got == record(old_version) || *got == record(new_version));
    }
    case Writer::GeminiPolicy:
      return now == fmt::format("# an older policy, version {}\n", old_version) || now == GEMINI_POLICY_TOML;
    case Writer::Mcp:
      return now == mcp_config_text("http://127.0.0.1:8787", fmt::format("vs_key_{}", old_version)) ||
             now == mcp_config_text("http://127.0.0.1:8787", fmt::format("vs_key_{}", new_version));
  }
  return false;
}

int stray_files(const fs::path& dir) {
  int n = 0;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename().string().find(".tmp-") != std::string::npos) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::atoi(argv[1]) : 1000;
  spdlog::set_level(spdlog::level::off);
  char tmpl[] = "/tmp/vostrel-crash-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  Files files{tmpl};
  fs::create_directories(files.dir / "mcp");

  // One write's duration per writer, uncontended.
  double write_us[3] = {};
  for (int w = 0; w < 3; ++w) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
      write_old(static_cast<Writer>(w), files, i);
      write_new(static_cast<Writer>(w), files.dir, i + 1);
    }
    write_us[w] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / 20;
  }

  std::mt19937 rng(20261216);
  int corrupt[3] = {}, not_owner_only[3] = {}, killed_before_done[3] = {}, count[3] = {};
  int most_strays = 0;
  for (int t = 0; t < trials; ++t) {
    auto w = static_cast<Writer>(t % 3);
    int wi = t % 3;
    ++count[wi];
    write_old(w, files, 2 * t);
    int ready[2];
    if (pipe(ready) != 0) return 2;
    pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      char go = 1;
      (void)!write(ready[1], &go, 1);
      write_new(w, files.dir, 2 * t + 1);
      _exit(0);
    }
    close(ready[1]);
    char go;
    (void)!read(ready[0], &go, 1);
    close(ready[0]);
    std::uniform_int_distribution<long> delay(0, static_cast<long>(2 * write_us[wi] * 1000));
    timespec ts{0, delay(rng)};
    while (ts.tv_nsec >= 1'000'000'000) {
      ts.tv_sec += 1;
      ts.tv_nsec -= 1'000'000'000;
    }
    nanosleep(&ts, nullptr);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) ++killed_before_done[wi];
    if (!whole(w, files, 2 * t, 2 * t + 1)) ++corrupt[wi];
    if (!has_mode(files.target(w), mode_of(w))) ++not_owner_only[wi];
    most_strays = std::max(most_strays, stray_files(files.dir));
  }
  // The next write of each file, as the program's next save or run makes it,
  // removes what the killed writers left.
  for (int w = 0; w < 3; ++w) write_old(static_cast<Writer>(w), files, 0);
  const int strays = stray_files(files.dir);

  std::printf("crash trials: %d (killed at a random point within twice one write's time)\n", trials);
  int bad = 0;
  for (int w = 0; w < 3; ++w) {
    std::printf("  %-14s trials %4d, killed mid-way %4d, one write %7.0f us, corrupt %d, wrong mode %d\n",
                kWriterNames[w], count[w], killed_before_done[w], write_us[w], corrupt[w], not_owner_only[w]);
    bad += corrupt[w] + not_owner_only[w];
  }
  std::printf("corrupt files                     %d\n", bad);
  std::printf("temporary files beside the files at once (most) %d\n", most_strays);
  std::printf("temporary files left after the next writes %d\n", strays);
  bad += strays;
  std::error_code ec;
  fs::remove_all(files.dir, ec);
  std::printf("%s\n", bad == 0 ? "crash trials: ok" : "crash trials: FAILED");
  return bad == 0 ? 0 : 1;
}
