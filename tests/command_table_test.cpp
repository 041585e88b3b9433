#include "app/command_table.hpp"

#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "recording_app.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"

namespace vostrel {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using Reply = asio::awaitable<Result<json>>;

class CommandTableTest : public ::testing::Test {
 protected:
  CommandTableTest() : app_(std::make_shared<test::RecordingApp>()), table_(app_, AppState::create(), rt_) {
    table_.add("get_agent_key", [](CommandContext& ctx) -> Reply {
      auto id = required_arg<std::string>(ctx, "agentId");
      if (!id) co_return std::unexpected(id.error());
      auto key = optional_arg<std::string>(ctx, "key");
      if (!key) co_return std::unexpected(key.error());
      co_return json{{"agentId", *id}, {"key", *key ? json(**key) : json(nullptr)}};
    });
    table_.add("save_settings", [](CommandContext& ctx) -> Reply {
      auto s = required_arg<AppSettings>(ctx, "settings");
      if (!s) co_return std::unexpected(s.error());
      co_return s->to_json_value();
    });
    table_.add("fails", [](CommandContext&) -> Reply { co_return std::unexpected(AppError::no_api_key()); });
    table_.add("crashes", [](CommandContext&) -> Reply {
      throw std::runtime_error("kaboom");
      co_return json();
    });
  }

  // The answer, or nullopt when none came within the deadline.
  std::optional<Answer> call(const std::string& name, Payload payload) {
    auto done = std::make_shared<std::promise<Answer>>();
    auto answer = done->get_future();
    if (!table_.invoke(name, std::move(payload), [done](Answer a) { done->set_value(std::move(a)); }))
      return std::nullopt;
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }

  Runtime rt_{2, 2};
  std::shared_ptr<test::RecordingApp> app_;
  CommandTable table_;
};

TEST_F(CommandTableTest, NamesOutsideTheTableAreNotHandled) {
  for (const char* name : {"Get_agent_key", "get_agent_key ", "", "plugin:store|get", "get-agent-key"}) {
    SCOPED_TRACE(name);
    bool answered = false;
    EXPECT_FALSE(table_.invoke(name, json::object(), [&](Answer) { answered = true; }));
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(CommandTable::not_found_text("Get_agent_key"), "Command Get_agent_key not found");
}

TEST_F(CommandTableTest, ArgumentsAndTheirErrors) {
  struct Case {
    const char* name;
    std::string command;
    Payload payload;
    Answer expected;
  };
  const auto fail = [](const char* text) { return Answer(std::unexpected(json(text))); };
  const Case cases[] = {
      {"required present, optional absent", "get_agent_key", json{{"agentId", "a"}},
       json{{"agentId", "a"}, {"key", nullptr}}},
      {"optional null means none", "get_agent_key", json{{"agentId", "a"}, {"key", nullptr}},
       json{{"agentId", "a"}, {"key", nullptr}}},
      {"optional present", "get_agent_key", json{{"agentId", "a"}, {"key", "vs_1"}},
       json{{"agentId", "a"}, {"key", "vs_1"}}},
      {"extra members are ignored", "get_agent_key", json{{"agentId", "a"}, {"unused", {1, 2}}, {"AGENTID", 1}},
       json{{"agentId", "a"}, {"key", nullptr}}},
      {"required absent", "get_agent_key", json{{"key", "vs_1"}},
       fail("invalid args `agentId` for command `get_agent_key`: command get_agent_key missing required key agentId")},
      {"payload not an object", "get_agent_key", json(nullptr),
       fail("invalid args `agentId` for command `get_agent_key`: command get_agent_key missing required key agentId")},
      {"required null is present and not a text", "get_agent_key", json{{"agentId", nullptr}},
       fail("invalid args `agentId` for command `get_agent_key`: invalid type: null, expected a string")},
      {"required of the wrong type", "get_agent_key", json{{"agentId", 12}},
       fail("invalid args `agentId` for command `get_agent_key`: invalid type: integer `12`, expected a string")},
      {"optional of the wrong type", "get_agent_key", json{{"agentId", "a"}, {"key", json::object()}},
       fail("invalid args `key` for command `get_agent_key`: invalid type: map, expected a string")},
      {"bytes payload", "get_agent_key", Bytes{1, 2, 3},
       fail("invalid args `agentId` for command `get_agent_key`: command get_agent_key expected a value for key "
            "agentId but the IPC call used a bytes payload")},
      {"record with a missing field", "save_settings", json{{"settings", {{"apiBaseUrl", "u"}}}},
       fail("invalid args `settings` for command `save_settings`: missing field `machineName`")},
      {"record array of the wrong length", "save_settings", json{{"settings", {nullptr, nullptr, "m", "u"}}},
       fail("invalid args `settings` for command `save_settings`: invalid length 4, expected struct AppSettings "
            "with 5 elements")},
      {"record of the wrong type", "save_settings", json{{"settings", "x"}},
       fail("invalid args `settings` for command `save_settings`: invalid type: string \"x\", expected struct "
            "AppSettings")},
      {"a failing body answers its error text", "fails", json::object(), fail("No Anthropic API key configured")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = call(c.command, c.payload);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.expected);
  }
}

TEST_F(CommandTableTest, ACrashingBodyIsAnsweredAndTheTableGoesOn) {
  for (int i = 0; i < 3; ++i) {
    auto got = call("crashes", json::object());
    ASSERT_TRUE(got);
    ASSERT_FALSE(got->has_value());
    EXPECT_EQ(got->error(), json("task panicked: kaboom"));
  }
  auto after = call("get_agent_key", json{{"agentId", "a"}});
  ASSERT_TRUE(after && after->has_value());
}

TEST_F(CommandTableTest, EveryInvocationIsItsOwnTask) {
  // The first invocation can only finish once the second has run: a dispatcher
  // that waited for one command before starting the next would never answer.
  std::promise<void> second_ran;
  auto ran = second_ran.get_future().share();
  Runtime* rt = &rt_;
  table_.add("first", [rt, ran](CommandContext&) -> Reply {
    // Named, then moved in: g++ 12 destroys a temporary lambda inside a co_await
    // expression twice, which here released the shared state once too often.
    auto wait = [ran] { return ran.wait_for(std::chrono::seconds(10)) == std::future_status::ready; };
    auto ok = co_await run_blocking(*rt, std::move(wait));
    co_return json(ok && *ok);
  });
  table_.add("second", [&second_ran](CommandContext&) -> Reply {
    second_ran.set_value();
    co_return json(nullptr);
  });
  std::promise<Answer> first_answer;
  ASSERT_TRUE(table_.invoke("first", json::object(), [&](Answer a) { first_answer.set_value(std::move(a)); }));
  auto second = call("second", json::object());
  ASSERT_TRUE(second);
  auto first = first_answer.get_future();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(first.get(), Answer(json(true)));
}

TEST_F(CommandTableTest, BlockingJobsAnswerTheirOwnErrorOrTheirCrash) {
  // A job that returns a Result gives it back as it is (its kind kept, not
  // wrapped twice); a job that throws gives the runtime's text of the crash.
  Runtime* rt = &rt_;
  table_.add("blocking", [rt](CommandContext& ctx) -> Reply {
    auto how = required_arg<std::string>(ctx, "how");
    if (!how) co_return std::unexpected(std::move(how.error()));
    auto job = [how = *how]() -> Result<int> {
      if (how == "throws") throw std::runtime_error("disk on fire");
      if (how == "fails") return std::unexpected(AppError::io("No space left on device"));
      return 7;
    };
    auto got = co_await run_blocking(*rt, std::move(job));
    static_assert(std::is_same_v<decltype(got), Result<int>>);
    if (!got) co_return std::unexpected(std::move(got.error()));
    co_return json(*got);
  });
  const std::pair<const char*, Answer> cases[] = {
      {"succeeds", json(7)},
      {"fails", std::unexpected(json("IO error: No space left on device"))},
      {"throws", std::unexpected(json("task panicked: disk on fire"))},
  };
  for (const auto& [how, want] : cases) {
    SCOPED_TRACE(how);
    auto got = call("blocking", json{{"how", how}});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
  }
}

TEST(AppErrorText, DisplayTexts) {
  const std::pair<AppError, const char*> cases[] = {
      {AppError::io("No such file or directory"), "IO error: No such file or directory"},
      {AppError::json("unexpected end"), "JSON error: unexpected end"},
      {AppError::shell("Failed to capture stdout"), "Shell error: Failed to capture stdout"},
      {AppError::no_api_key(), "No Anthropic API key configured"},
      {argument_error("agentId", "get_agent_key", "invalid type: null, expected a string"),
       "invalid args `agentId` for command `get_agent_key`: invalid type: null, expected a string"},
      {AppError::other("agent_id must be a UUID"), "agent_id must be a UUID"},
  };
  for (auto& [err, text] : cases) {
    EXPECT_EQ(err.message(), text);
    EXPECT_EQ(err.to_json_value(), json(text));
  }
  EXPECT_TRUE(AppError::framework("x").message().ends_with(" error: x"));
}

}  // namespace
}  // namespace vostrel
