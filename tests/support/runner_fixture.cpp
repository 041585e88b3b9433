/*
 * Sets up one process-runner test. It puts fixture programs first on PATH, moves HOME and the
 * FAKE_* record, pid and transcript paths into temporary directories, and unsets API key
 * variables, saving every original value so the destructor can restore it. A CommandTable built
 * from the RecordingApp, AppState and runtime carries the process commands. invoke() blocks until
 * a command answers, and the event helpers filter what the app recorded by responseId. starts()
 * and grandchildren() read back the files left in the record directory and the pid file.
 */
#include "runner_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

namespace vostrel::test {

namespace {

// Each piece must end in a NUL, and text after the last NUL is dropped: "a\0b\0" gives {"a","b"},
// while "a\0b" gives {"a"}.
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

}  // namespace

RunnerFixture::RunnerFixture() : app(std::make_shared<RecordingApp>()), state(AppState::create()) {
  set_env("PATH", std::string(VOSTREL_FIXTURES_DIR) + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
  set_env("HOME", home.path().string());
  set_env("FAKE_RECORD_DIR", records.path().string());
  set_env("FAKE_PIDFILE", (scratch / "pids").string());
  set_env("FAKE_TRANSCRIPT", "");
  set_env("FAKE_KEYED_TRANSCRIPT", "");
  // Saved the same way set_env does, so the destructor restores or unsets each one.
  for (const char* var : {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY", "VOSTREL_MCP_CONFIG"}) {
    const char* old = std::getenv(var);
    saved_env_[var] = old ? std::optional<std::string>(old) : std::nullopt;
    ::unsetenv(var);
  }
  use_limits({});
}

RunnerFixture::~RunnerFixture() {
  // The table goes first, then the runtime's work is joined, and only then is the environment
  // restored.
  table.reset();
  runtime.join();
  for (auto& [name, value] : saved_env_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

void RunnerFixture::set_env(const std::string& name, const std::string& value) {
  // Only the first original value is saved, so setting a variable twice in a test still restores
  // the value from before the fixture.
  if (!saved_env_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  ::setenv(name.c_str(), value.c_str(), 1);
}

void RunnerFixture::use_limits(CliRunLimits limits) {
  limits_ = std::move(limits);
  // Building a new table discards commands registered on the old one; the new limits apply only to
  // later calls to invoke().
  table = std::make_unique<CommandTable>(app, state, runtime);
  register_process_commands(*table, limits_);
}

void RunnerFixture::fresh_app() {
  // The table is rebuilt because it was made with the previous app.
  app = std::make_shared<RecordingApp>();
  use_limits(limits_);
}

Answer RunnerFixture::invoke(const std::string& command, nlohmann::json args) {
  std::promise<Answer> answer;
  auto fut = answer.get_future();
  // The answer may be set from the runtime's thread; fut.get() blocks the test thread until then.
  bool handled = table->invoke(command, std::move(args), [&](Answer a) { answer.set_value(std::move(a)); });
  EXPECT_TRUE(handled);
  return fut.get();
}

nlohmann::json RunnerFixture::stream_args(const nlohmann::json& extra) const {
  nlohmann::json args = {{"prompt", "Say hello"},
                         {"projectDir", project.path().string()},
                         {"responseId", "run-1"},
                         {"systemPrompt", ""},
                         {"conversationContext", ""}};
  // Keys in extra override the defaults: {"responseId":"run-2"} replaces "run-1".
  for (auto& [k, v] : extra.items()) args[k] = v;
  return args;
}

nlohmann::json RunnerFixture::final_chunk(const std::string& response_id) {
  auto ev = app->wait_for_event(
      "agent-chunk",
      [&](const nlohmann::json& p) {
        // A chunk is final when done is true or error is not null; the wait lasts up to 180 s.
        return p.value("responseId", "") == response_id && (p["done"] == true || !p["error"].is_null());
      },
      std::chrono::seconds(180));
  EXPECT_TRUE(ev.has_value()) << "no final agent-chunk for " << response_id;
  return ev ? ev->payload : nlohmann::json();
}

std::vector<RecordedEvent> RunnerFixture::run_events(const std::string& response_id) const {
  std::vector<RecordedEvent> out;
  for (auto& e : app->events())
    if (e.payload.value("responseId", "") == response_id) out.push_back(e);
  return out;
}

std::string RunnerFixture::streamed_text(const std::string& response_id) const {
  std::string text;
  for (auto& e : run_events(response_id))
    if (e.name == "agent-chunk" && e.payload["done"] == false && e.payload["error"].is_null())
      text += e.payload["chunk"].get<std::string>();
  return text;
}

void RunnerFixture::transcript(const std::string& text, bool keyed) {
  auto path = scratch / (keyed ? "keyed-transcript" : "transcript");
  write_file(path, text);
  set_env(keyed ? "FAKE_KEYED_TRANSCRIPT" : "FAKE_TRANSCRIPT", path.string());
}

void RunnerFixture::transcript_file(const std::string& fixture_name, bool keyed) {
  transcript(read_file(std::filesystem::path(VOSTREL_FIXTURES_DIR) / "transcripts" / fixture_name), keyed);
}

std::vector<FakeStart> RunnerFixture::starts() const {
  std::vector<std::pair<int, std::filesystem::path>> found;
  for (auto& entry : std::filesystem::directory_iterator(records.path())) {
    auto name = entry.path().filename().string();
    if (!name.ends_with(".args")) continue;
    auto stem = name.substr(0, name.size() - 5);
    // A name such as "x.12.args" gives stem "x.12" and number 12. Sorting on the parsed number
    // puts 10 after 9, unlike a text sort.
    found.emplace_back(std::stoi(stem.substr(stem.rfind('.') + 1)), records.path() / stem);
  }
  std::sort(found.begin(), found.end());
  std::vector<FakeStart> out;
  for (auto& [n, base] : found) {
    FakeStart s;
    s.args = split_nul(read_file(base.string() + ".args"));
    for (auto& kv : split_nul(read_file(base.string() + ".env"))) {
      auto eq = kv.find('=');
      // Each entry is split at its first '=', so the value may itself contain '='.
      s.env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    if (std::filesystem::exists(base.string() + ".mcp")) s.mcp = read_file(base.string() + ".mcp");
    if (std::filesystem::exists(base.string() + ".stdin")) s.stdin_text = read_file(base.string() + ".stdin");
    if (std::filesystem::exists(base.string() + ".system")) s.system_file = read_file(base.string() + ".system");
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<pid_t> RunnerFixture::grandchildren() const {
  std::vector<pid_t> pids;
  // The pid file holds whitespace-separated pids; if it is missing, the result is an empty list.
  std::ifstream in(scratch / "pids");
  pid_t p;
  while (in >> p) pids.push_back(p);
  return pids;
}

void RunnerFixture::store_settings(const AppSettings& settings) {
  // Runs the write on the runtime's executor and blocks on the future until the settings are
  // stored.
  asio::co_spawn(
      runtime.executor(),
      [&]() -> asio::awaitable<void> {
        auto guard = co_await state->settings().write();
        *guard = settings;
      },
      asio::use_future)
      .get();
}

}  // namespace vostrel::test
