// The whole runner with the real Claude Code CLI (the e2e workspace's npm
// devDependency), offline against a fake Anthropic Messages server on
// 127.0.0.1. Skipped when the CLI is not installed, except in CI (CI set, as
// CI services set it): there npm ci has installed it, and a case that cannot
// run must fail rather than pass unseen.
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runner_fixture.hpp"

namespace vostrel::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

fs::path real_claude() { return fs::path(VOSTREL_SOURCE_DIR) / "node_modules" / ".bin" / "claude"; }

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::string_view(ci) != "false" && std::string_view(ci) != "0";
}

// Answers /v1/messages: a streamed "Hello from the fake model" for the key
// "sk-good", the API's 401 for any other key.
class FakeAnthropic {
 public:
  FakeAnthropic() {
    server_.Post("/v1/messages", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        bodies_.push_back(req.body);
      }
      if (req.get_header_value("x-api-key") != "sk-good") {
        res.status = 401;
        res.set_content(R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
                        "application/json");
        return;
      }
      json body = json::parse(req.body, nullptr, false);
      std::string model = body.is_object() ? body.value("model", "m") : "m";
      if (!body.is_object() || !body.value("stream", false)) {
        res.set_content(json{{"id", "msg_x"},
                             {"type", "message"},
                             {"role", "assistant"},
                             {"model", model},
                             {"content", json::array({{{"type", "text"}, {"text", "ok"}}})},
                             {"stop_reason", "end_turn"},
                             {"stop_sequence", nullptr},
                             {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}}
                            .dump(),
                        "application/json");
        return;
      }
      auto event = [](const std::string& type, const json& data) {
        return "event: " + type + "\ndata: " + data.dump() + "\n\n";
      };
      std::string sse;
      sse += event("message_start", {{"type", "message_start"},
                                     {"message",
                                      {{"id", "msg_1"},
                                       {"type", "message"},
                                       {"role", "assistant"},
                                       {"model", model},
                                       {"content", json::array()},
                                       {"stop_reason", nullptr},
                                       {"stop_sequence", nullptr},
                                       {"usage", {{"input_tokens", 5}, {"output_tokens", 1}}}}}});
      sse +=
          event("content_block_start",
                {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
      for (const char* piece : {"Hello", " from the", " fake model"})
        sse += event(
            "content_block_delta",
            {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", piece}}}});
      sse += event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
      sse += event("message_delta", {{"type", "message_delta"},
                                     {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                                     {"usage", {{"output_tokens", 3}}}});
      sse += event("message_stop", {{"type", "message_stop"}});
      res.set_content(sse, "text/event-stream");
    });
    // Bound and listening here; connections wait in the backlog until the loop runs.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() ends only a loop that has begun: a case that skips or fails in
    // SetUp would otherwise wait on the join for good.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeAnthropic() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request bodies received so far.
  std::vector<std::string> bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> bodies_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class RealClaudeTest : public RunnerFixture {
 protected:
  void SetUp() override {
    if (!fs::exists(real_claude())) {
      if (in_ci())
        FAIL() << "Claude Code is not installed in " << real_claude() << " (scripts/setup's npm ci installs it)";
      GTEST_SKIP() << "Claude Code is not installed (npm ci installs it into node_modules)";
    }
    // The real CLI, ahead of the fake one.
    fs::create_directories(scratch / "bin");
    fs::create_symlink(real_claude(), scratch / "bin" / "claude");
    setenv("PATH", ((scratch / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    setenv("ANTHROPIC_BASE_URL", server_.url().c_str(), 1);
    setenv("CLAUDE_CONFIG_DIR", (home / ".claude").c_str(), 1);
    setenv("CLAUDE_CODE_MAX_RETRIES", "0", 1);
    setenv("DISABLE_TELEMETRY", "1", 1);
    setenv("DISABLE_AUTOUPDATER", "1", 1);
    setenv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1", 1);
    // It leaves files in the temporary folder; keep them in ours.
    fs::create_directories(scratch / "tmp");
    setenv("TMPDIR", (scratch / "tmp").c_str(), 1);
  }
  void TearDown() override {
    for (const char* v : {"ANTHROPIC_BASE_URL", "CLAUDE_CONFIG_DIR", "CLAUDE_CODE_MAX_RETRIES", "DISABLE_TELEMETRY",
                          "DISABLE_AUTOUPDATER", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "TMPDIR"})
      unsetenv(v);
  }

  json run(const json& extra) {
    auto answer = invoke("run_agent_stream", stream_args(extra));
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().dump());
    return final_chunk();
  }

  FakeAnthropic server_;
};

TEST_F(RealClaudeTest, StreamsAReplyWithSessionAndUsage) {
  json end = run({{"clientApiKeys", {{"anthropic", "sk-good"}}}});
  EXPECT_EQ(end["done"], true) << end;
  EXPECT_EQ(streamed_text(), "Hello from the fake model");
  auto sessions = app->events_named("agent-session");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_FALSE(sessions[0].payload["sessionId"].get<std::string>().empty());
  auto usage = app->events_named("agent-usage");
  ASSERT_FALSE(usage.empty());
  EXPECT_EQ(usage.back().payload["outputTokens"], 3);
  EXPECT_EQ(usage.back().payload["provider"], "claude");
}

TEST_F(RealClaudeTest, RejectedClientKeyIsAFailureNotAReply) {
  json end = run({{"clientApiKeys", {{"anthropic", "sk-bad"}}}});
  EXPECT_EQ(end["error"],
            "The client API key for this project was rejected (exit code 1). Update it in the project's "
            "credentials.\nInvalid API key · Fix external API key");
  EXPECT_EQ(streamed_text(), "");
}

TEST_F(RealClaudeTest, NoSignInFallsBackToTheStoredKey) {
  AppSettings settings;
  settings.anthropicApiKey = "sk-good";
  store_settings(settings);
  json end = run({});
  EXPECT_EQ(end["done"], true) << end;
  ASSERT_EQ(app->events_named("agent-auth-fallback").size(), 1u);
  EXPECT_EQ(streamed_text(), "Hello from the fake model");
}

// Past the limits of one start the prompt comes on standard input and the
// system prompt from a file (--append-system-prompt-file): the real CLI sends
// both to the model whole.
TEST_F(RealClaudeTest, LongPromptAndSystemPromptReachTheModelWhole) {
  std::string prompt(300 * 1024, 'p');
  prompt += " end of the prompt \"q\" $HOME\n";
  std::string system(200 * 1024, 's');
  system += " end of the system prompt";
  json end = run({{"clientApiKeys", {{"anthropic", "sk-good"}}}, {"prompt", prompt}, {"systemPrompt", system}});
  EXPECT_EQ(end["done"], true) << end;
  EXPECT_EQ(streamed_text(), "Hello from the fake model");
  bool prompt_seen = false, system_seen = false;
  for (const auto& body : server_.bodies()) {
    json j = json::parse(body, nullptr, false);
    if (!j.is_object() || !j.contains("messages")) continue;
    for (const auto& m : j["messages"])
      if (m["content"].is_array())
        for (const auto& part : m["content"])
          if (part.value("text", "") == prompt) prompt_seen = true;
    if (j.contains("system") &&
        j["system"].dump().find(json(system).dump().substr(1, system.size())) != std::string::npos)
      system_seen = true;
  }
  EXPECT_TRUE(prompt_seen);
  EXPECT_TRUE(system_seen);
}

}  // namespace
}  // namespace vostrel::test
