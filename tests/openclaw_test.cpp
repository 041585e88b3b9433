#include "models/openclaw.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "agent_chunks.hpp"
#include "large_body.hpp"
#include "loopback_server.hpp"
#include "models/bounded_text.hpp"
#include "own_process.hpp"
#include "recording_app.hpp"
#include "temp_dir.hpp"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::BodyEnd;
using test::LoopbackServer;
using test::RecordingApp;
using test::stream_pieces;
using test::TempDir;

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

void write_config(const std::filesystem::path& home, std::string_view content) {
  std::filesystem::create_directories(home / ".openclaw");
  std::ofstream(home / ".openclaw" / "openclaw.json", std::ios::binary) << content;
}

TEST(GatewayConfigTest, PortAndTokenWithTheirFallbacks) {
  TempDir home;
  ScopedEnv env("HOME", home.path().c_str());
  struct Case {
    const char* file;
    std::string url;
    std::string token;
  };
  const Case cases[] = {
      {R"({"gateway":{"port":3000}})", "http://127.0.0.1:3000", ""},
      {R"({"gateway":{"port":3000,"auth":{"token":"t0k"}},"other":1})", "http://127.0.0.1:3000", "t0k"},
      {R"({"gateway":{"port":"3000","auth":{"token":5}}})", "http://127.0.0.1:18789", ""},
      {R"({"gateway":{"port":-1}})", "http://127.0.0.1:18789", ""},
      {R"({"gateway":{"port":3000.5}})", "http://127.0.0.1:18789", ""},
      {R"({"gateway":{"port":70000}})", "http://127.0.0.1:70000", ""},  // not range-checked
      {R"({"gateway":{"port":18446744073709551615}})", "http://127.0.0.1:18446744073709551615", ""},
      {R"({"gateway":{"port":1e30}})", "http://127.0.0.1:18789", ""},
      {R"({"gateway":[]})", "http://127.0.0.1:18789", ""},
      {R"([1,2])", "http://127.0.0.1:18789", ""},
      {R"({})", "http://127.0.0.1:18789", ""},
  };
  for (const auto& c : cases) {
    write_config(home.path(), c.file);
    const auto config = read_gateway_config();
    ASSERT_TRUE(config) << c.file << ": " << config.error().message();
    EXPECT_EQ(config->url, c.url) << c.file;
    EXPECT_EQ(config->token, c.token) << c.file;
  }
}

TEST(GatewayConfigTest, ErrorsNameTheFullPath) {
  TempDir home;
  ScopedEnv env("HOME", home.path().c_str());
  const std::string path = (home.path() / ".openclaw" / "openclaw.json").string();

  auto missing = read_gateway_config();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "OpenClaw config not found at " + path + ". Install OpenClaw and run `openclaw gateway start`.");

  write_config(home.path(), "{\"gateway\": {\"port\": 3000,");
  auto bad_json = read_gateway_config();
  ASSERT_FALSE(bad_json);
  EXPECT_TRUE(bad_json.error().message().starts_with("Invalid JSON in " + path + ": ")) << bad_json.error().message();
  EXPECT_EQ(bad_json.error().message().find("[json.exception"), std::string::npos);

  // Found by the fuzz target: a number too large for a double threw out of the reader.
  write_config(home.path(), "222222E222222222222{");
  auto overflow = read_gateway_config();
  ASSERT_FALSE(overflow);
  EXPECT_TRUE(overflow.error().message().starts_with("Invalid JSON in " + path + ": ")) << overflow.error().message();

  write_config(home.path(), "{\"gateway\": {\"auth\": {\"token\": \"\xFF\"}}}");
  auto not_utf8 = read_gateway_config();
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().message(), "Failed to read " + path + ": the file is not valid UTF-8");

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  auto directory = read_gateway_config();
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "Failed to read " + path + ": Is a directory");
}

TEST(GatewayConfigTest, HomeFolderFallbacks) {
  TempDir profile;
  write_config(profile.path(), R"({"gateway":{"port":4000}})");
  ScopedEnv user_profile("USERPROFILE", profile.path().c_str());
  {
    ScopedEnv home("HOME", nullptr);
    const auto config = read_gateway_config();
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->url, "http://127.0.0.1:4000");
  }
  {
    ScopedEnv home("HOME", "/not/\xFF/utf8");
    const auto config = read_gateway_config();
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->url, "http://127.0.0.1:4000");
  }
  {
    ScopedEnv home("HOME", nullptr);
    ScopedEnv none("USERPROFILE", nullptr);
    TempDir cwd;
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    const auto config = read_gateway_config();
    std::filesystem::current_path(old);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(),
              "OpenClaw config not found at ./.openclaw/openclaw.json. Install OpenClaw and run "
              "`openclaw gateway "
              "start`.");
  }
}

std::string data(const json& chunk) { return "data: " + chunk.dump() + "\n"; }
std::string content(std::string_view text) {
  return data({{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}});
}

std::string chunk(std::string_view text) { return test::chunk_delta("oc-1", text); }
std::string done() { return test::chunk_done("oc-1"); }
std::string failed(std::string_view error) { return test::chunk_failed("oc-1", error); }

struct OpenClawChatTest : ::testing::Test {
  LoopbackServer gateway;
  std::function<void(const httplib::Request&, httplib::Response&)> answer;
  std::shared_ptr<RecordingApp> app;
  OpenClawOptions options;

  void SetUp() override {
    gateway.post("/v1/chat/completions",
                 [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    gateway.start();
  }

  std::vector<std::string> run(const GatewayConfig& config, const std::string& system = "",
                               const std::string& prompt = "Hi") {
    app = std::make_shared<RecordingApp>();
    RunEvents events(app, "oc-1");
    stream_openclaw_chat(events, config, system, prompt, options);
    EXPECT_TRUE(events.finished());
    return test::event_lines(*app);
  }
  std::vector<std::string> run() { return run(GatewayConfig{gateway.url(), "tok"}); }
};

using V = std::vector<std::string>;

TEST_F(OpenClawChatTest, StreamEndings) {
  struct Case {
    const char* name;
    V pieces;
    BodyEnd end;
    V events;
  };
  const Case cases[] = {
      {"deltas then [DONE]; nothing read after it",
       {content("Hel"), content("lo"), "data: [DONE]\n", content("late")},
       BodyEnd::Stall,
       {chunk("Hel"), chunk("lo"), done()}},
      {"closed without [DONE]: success; a last line without LF is dropped",
       {content("a"), "data: {\"choices\":[{\"delta\":{\"content\":\"lost\"}}]}"},
       BodyEnd::Complete,
       {chunk("a"), done()}},
      {"what carries no text is ignored",
       {data({{"choices", json::array()}}), data({{"choices", {{{"delta", {{"role", "assistant"}}}}}}}), content(""),
        data({{"choices", {{{"delta", {{"content", 3}}}}}}}), data({{"error", {{"message", "x"}}}}),
        data({{"usage", {{"prompt_tokens", 3}}}}), data({{"choices", {{{"finish_reason", "stop"}}}}}), "data: nope\n",
        "event: x\n", "data:" + content("no blank").substr(6),
        data({{"choices", {{{"delta", {{"content", "first"}}}}, {{"delta", {{"content", "second"}}}}}}}),
        " data: [DONE]\n", "data: \t[DONE]\r\n"},
       BodyEnd::Stall,
       {chunk("first"), done()}},
      {"a character split between pieces arrives whole",
       {"data: {\"choices\":[{\"delta\":{\"content\":\"\xE2\x82", "\xAC\"}}]}\r\n", "data: [DONE]\n"},
       BodyEnd::Complete,
       {chunk("\xE2\x82\xAC"), done()}},
      {"dropped mid-stream", {content("x")}, BodyEnd::Abort, {chunk("x"), "(read error)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer = [&](const httplib::Request&, httplib::Response& res) {
      stream_pieces(gateway, res, c.pieces, 5ms, c.end);
    };
    auto got = run();
    if (!got.empty() && json::parse(got.back())["error"].is_string() &&
        json::parse(got.back())["error"].get<std::string>().starts_with("Stream read error: ")) {
      got.back() = "(read error)";
    }
    EXPECT_EQ(got, c.events);
  }
}

TEST_F(OpenClawChatTest, RequestBodyAndHeaders) {
  answer = [&](const httplib::Request&, httplib::Response& res) { stream_pieces(gateway, res, {"data: [DONE]\n"}); };
  EXPECT_EQ(run(GatewayConfig{gateway.url(), "s3cret"}, "Be kind.", "Hello"), V{done()});
  EXPECT_EQ(run(GatewayConfig{gateway.url(), ""}, "", "Just this"), V{done()});
  const auto seen = gateway.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/chat/completions");
  EXPECT_EQ(seen[0].headers.find("Authorization")->second, "Bearer s3cret");
  EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(
      json::parse(seen[0].body),
      (json{{"model", "default"},
            {"stream", true},
            {"messages", {{{"role", "system"}, {"content", "Be kind."}}, {{"role", "user"}, {"content", "Hello"}}}}}));
  EXPECT_EQ(seen[1].headers.count("Authorization"), 0u);
  EXPECT_EQ(json::parse(seen[1].body)["messages"], (json{{{"role", "user"}, {"content", "Just this"}}}));
}

TEST_F(OpenClawChatTest, FailuresAndTheWholeExchangeLimit) {
  answer = [&](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content("bad token", "text/plain");
  };
  EXPECT_EQ(run(), V{failed("OpenClaw returned 401 Unauthorized: bad token")});

  answer = [&](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("", "text/plain");
  };
  EXPECT_EQ(run(), V{failed("OpenClaw returned 500 Internal Server Error: ")});

  const std::string down = "http://127.0.0.1:" + std::to_string(test::closed_port());
  EXPECT_EQ(run(GatewayConfig{down, ""}), V{failed("Cannot connect to OpenClaw gateway at " + down +
                                                   ". Make sure it's running: `openclaw gateway start`")});

  auto out_of_range = run(GatewayConfig{"http://127.0.0.1:70000", ""});
  ASSERT_EQ(out_of_range.size(), 1u);
  EXPECT_TRUE(json::parse(out_of_range[0])["error"].get<std::string>().starts_with("OpenClaw request failed: "));

  auto bad_token = run(GatewayConfig{gateway.url(), "t\nX: 1"});
  ASSERT_EQ(bad_token.size(), 1u);
  EXPECT_TRUE(json::parse(bad_token[0])["error"].get<std::string>().starts_with("OpenClaw request failed: "));

  // Limited to 1 s: an answer still streaming then is cut off after its text,
  // and one whose head never comes is a request failure.
  options.total_timeout = 1s;
  answer = [&](const httplib::Request&, httplib::Response& res) {
    stream_pieces(gateway, res, {content("1"), content("2"), content("3")}, 50ms, BodyEnd::Stall);
  };
  EXPECT_EQ(run(), (V{chunk("1"), chunk("2"), chunk("3"),
                      failed("Stream read error: the exchange took longer than 1000 ms")}));
  answer = [&](const httplib::Request&, httplib::Response& res) {
    gateway.hold();
    res.set_content("late", "text/plain");
  };
  EXPECT_EQ(run(), V{failed("OpenClaw request failed: the exchange took longer than 1000 ms")});
}

// Tens of megabytes on one event line, or as an error body: the run reads on
// past the line (or shows the start of the body), and the program grows by a few
// MiB at most.
TEST_F(OpenClawChatTest, AHugeLineOrErrorBodyIsNotHeld) {
  answer = [&](const httplib::Request&, httplib::Response& res) {
    stream_pieces(gateway, res, {content("warm"), "data: [DONE]\n"});
  };
  run();  // loads the HTTP library before counting
  constexpr std::size_t kHuge = 48 * test_support::kMiB;
  struct Case {
    const char* name;
    int status;
    std::string head;
    std::string tail;
    V events;
  };
  const Case cases[] = {
      {"an event line", 200, R"(data: {"choices":[{"delta":{"content":")",
       "\"}}]}\n" + content("after") + "data: [DONE]\n", V{chunk("after"), done()}},
      {"an error body", 500, "", "",
       V{failed("OpenClaw returned 500 Internal Server Error: " + std::string(kMaxShownErrorBodyBytes, 'x') +
                "... (truncated)")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer = [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      test::send_large_body(res, "text/event-stream", c.head, kHuge, 'x', c.tail);
    };
    test_support::PeakGrowth peak;
    EXPECT_EQ(run(), c.events);
    EXPECT_LT(peak.bytes(), test_support::resident_bound(8 * test_support::kMiB))
        << "grew by " << peak.bytes() / test_support::kMiB << " MiB";
  }
}

}  // namespace
}  // namespace vostrel
