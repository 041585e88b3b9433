// The shell's handling of page messages: every malformed shape is refused with
// one text and a warning, never an exception (which inside the GTK signal
// handler would end the program); well-formed ones reach their command.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "context.hpp"
#include "log_capture.hpp"
#include "page_bridge.hpp"
#include "recording_app.hpp"

namespace vostrel::shell {
namespace {

using nlohmann::json;

struct Invocation {
  std::string command;
  Payload payload;
};

class PageBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plugins_.push_back(make_store_plugin());
    plugins_.push_back(make_process_plugin([] { return std::string("cannot start"); }));
    for (auto& p : plugins_) p->setup({app_, &runtime_, &ctx_.manifest});
    bridge_ = std::make_unique<PageBridge>(PageBridge::Options{&ctx_.capability, "main", &plugins_,
                                                               [this](const std::string& cmd, Payload p, Respond r) {
                                                                 if (cmd != "get_settings") return false;
                                                                 invoked_.push_back({cmd, std::move(p)});
                                                                 r(json("handled"));
                                                                 return true;
                                                               },
                                                               [this] { ++ready_; }});
  }

  // The answers (the store plugin's come from the blocking pool), once the
  // first is in.
  std::vector<Answer> send(std::string_view text) {
    auto answers = std::make_shared<std::vector<Answer>>();
    auto mu = std::make_shared<std::mutex>();
    auto cv = std::make_shared<std::condition_variable>();
    bridge_->handle(text, [answers, mu, cv](Answer a) {
      std::lock_guard lock(*mu);
      answers->push_back(std::move(a));
      cv->notify_all();
    });
    std::unique_lock lock(*mu);
    cv->wait_for(lock, std::chrono::seconds(10), [&] { return !answers->empty(); });
    return *answers;
  }

  Context ctx_ = generate_context();
  std::shared_ptr<test::RecordingApp> app_ = std::make_shared<test::RecordingApp>();
  Runtime runtime_{1, 1};
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unique_ptr<PageBridge> bridge_;
  std::vector<Invocation> invoked_;
  int ready_ = 0;
};

const Answer kMalformed = std::unexpected(json("malformed IPC message"));

TEST_F(PageBridgeTest, MalformedMessagesAreRefusedAndLoggedNeverThrown) {
  const std::string deep_array = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string deep_args =
      R"({"cmd":"get_settings","args":)" + std::string(300, '[') + std::string(300, ']') + "}";
  struct Case {
    const char* name;
    std::string text;
    const char* logged;
  } cases[] = {
      {"empty text", "", "not a JSON object"},
      {"not JSON", "{\"cmd\":", "not a JSON object"},
      {"null", "null", "not a JSON object"},
      {"an array", R"(["get_settings"])", "not a JSON object"},
      {"a number", "42", "not a JSON object"},
      {"a text", R"("get_settings")", "not a JSON object"},
      {"invalid UTF-8", "{\"cmd\":\"get_\xff\"}", "not a JSON object"},
      {"ready as a text", R"({"ready":"yes"})", "\"ready\" is string, not a boolean"},
      {"ready as a number", R"({"ready":1})", "\"ready\" is number, not a boolean"},
      {"ready as null", R"({"ready":null})", "\"ready\" is null, not a boolean"},
      {"ready as an object", R"({"ready":{"ready":true}})", "\"ready\" is object, not a boolean"},
      {"ready false and no command", R"({"ready":false})", "no \"cmd\""},
      {"no member at all", "{}", "no \"cmd\""},
      {"cmd as a number", R"({"cmd":5})", "\"cmd\" is number, not a text"},
      {"cmd as null", R"({"cmd":null,"args":{}})", "\"cmd\" is null, not a text"},
      {"cmd as an array", R"({"cmd":["get_settings"]})", "\"cmd\" is array, not a text"},
      {"bytes as a number", R"({"cmd":"get_settings","bytes":5})", "\"bytes\" is number, not a text"},
      {"bytes as an object", R"({"cmd":"get_settings","bytes":{}})", "\"bytes\" is object, not a text"},
      {"nested 100,000 deep", deep_array, "nested deeper than 256 levels"},
      {"arguments nested 300 deep", deep_args, "nested deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    std::vector<Answer> answers;
    ASSERT_NO_THROW(answers = send(c.text)) << c.name;
    ASSERT_EQ(answers.size(), 1u) << c.name << ": answered exactly once";
    EXPECT_EQ(answers[0], kMalformed) << c.name;
    EXPECT_EQ(log.find(spdlog::level::warn, "vostrel::shell", c.logged).size(), 1u) << c.name;
  }
  EXPECT_TRUE(invoked_.empty()) << "no malformed message reaches a command";
  EXPECT_EQ(ready_, 0);
}

TEST_F(PageBridgeTest, WellFormedMessagesReachTheirCommandWhateverTheArguments) {
  EXPECT_EQ(send(R"({"ready":true})"), std::vector<Answer>{json(nullptr)});
  EXPECT_EQ(ready_, 1);

  // Arguments of any JSON type go to the command, which answers its own
  // argument errors; a missing "args" is an empty object.
  const std::string huge(4u << 20, 'x');
  const std::vector<std::pair<std::string, json>> args = {
      {R"({"cmd":"get_settings"})", json::object()},
      {R"({"cmd":"get_settings","args":[1,2]})", json{1, 2}},
      {R"({"cmd":"get_settings","args":"text"})", json("text")},
      {R"({"cmd":"get_settings","args":null,"ready":false})", json(nullptr)},
      {R"({"cmd":"get_settings","args":{"x":")" + huge + "\"}}", json{{"x", huge}}},
  };
  for (const auto& [text, expected] : args) {
    invoked_.clear();
    EXPECT_EQ(send(text), std::vector<Answer>{json("handled")}) << text.substr(0, 60);
    ASSERT_EQ(invoked_.size(), 1u);
    EXPECT_EQ(std::get<json>(invoked_[0].payload), expected) << text.substr(0, 60);
  }

  invoked_.clear();
  EXPECT_EQ(send(R"({"cmd":"get_settings","bytes":"AAH/"})"), std::vector<Answer>{json("handled")});
  ASSERT_EQ(invoked_.size(), 1u);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(invoked_[0].payload), (std::vector<std::uint8_t>{0, 1, 255}));
}

TEST_F(PageBridgeTest, UnknownAndUngrantedCommandsAndBadPluginArgumentsAreRefused) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {R"({"cmd":"no_such_command"})", "Command no_such_command not found"},
      {R"({"cmd":"plugin:"})", "Command plugin: not found"},
      {R"({"cmd":"plugin:fs|read_file","args":{"path":"/etc/passwd"}})", "fs.read_file not allowed on window \"main\""},
      {R"({"cmd":"plugin:process|exit"})", "process.exit not allowed on window \"main\""},
      {R"({"cmd":"plugin:store|get","args":[1]})",
       "invalid args `path` for command `get`: command get missing required key path"},
      {R"({"cmd":"plugin:store|get","bytes":"AAE="})",
       "invalid args `path` for command `get`: command get missing required key path"},
      {R"({"cmd":"plugin:store|get","args":{"path":{"a":1},"key":"k"}})",
       "invalid args `path` for command `get`: expected a text, found object"},
      {R"({"cmd":"plugin:store|set","args":{"path":"../../outside.json","key":"k","value":1}})",
       "Only the settings file \"vostrel.json\" can be opened as a store."},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.text), std::vector<Answer>{std::unexpected(json(c.error))}) << c.text;
  EXPECT_TRUE(invoked_.empty());
  EXPECT_FALSE(std::filesystem::exists(app_->data_dir().parent_path().parent_path() / "outside.json"));
}

TEST(JsonDepth, CountsBracketsOutsideStringsOnly) {
  EXPECT_TRUE(json_depth_within("[[1]]", 2));
  EXPECT_FALSE(json_depth_within("[[[1]]]", 2));
  EXPECT_TRUE(json_depth_within(R"(["[[[[", "\"[[[["])", 1)) << "brackets inside strings, escaped quotes too";
  EXPECT_TRUE(json_depth_within(R"({"a":[]},{"b":[]},[[]])", 2)) << "depth falls back after each close";
  EXPECT_TRUE(json_depth_within("]]]][", 1)) << "stray closers never go below zero";
}

}  // namespace
}  // namespace vostrel::shell
