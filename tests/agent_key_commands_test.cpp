/*
 * Tests the agent-key commands and the keyring account name they derive from an agent id, calling
 * the commands through a command harness backed by a test Secret Service session. The fixture
 * installs a SecretServiceStore as the global credential store before each test and resets it in
 * its destructor. A log capture checks that key text is never logged. A subclass repeats calls
 * with no Secret Service, so the store's error has to come back as the answer.
 */
#include "app/agent_key_commands.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <fmt/format.h>

#include "command_harness.hpp"
#include "desktop_session.hpp"
#include "log_capture.hpp"
#include "platform/credential_store_secret_service.hpp"

namespace vostrel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kId = "3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6f";
constexpr const char* kUpperId = "3F2A9C1E-7B4D-4E8A-9C2F-1A2B3C4D5E6F";

TEST(AgentKeyAccount, UuidFormOnly) {
  // Upper-case ids are folded, so both spellings name one account.
  EXPECT_EQ(agent_key_account(kUpperId), std::string("agentKey:") + kId);
  EXPECT_EQ(agent_key_account("00000000-0000-0000-0000-000000000000"),
            "agentKey:00000000-0000-0000-0000-000000000000");  // version and variant are not checked
  // Refused forms: empty, no hyphens, braced, a misplaced hyphen, a non-hex digit, a trailing
  // blank, an underscore separator, and a path-like string; each gives the same error text.
  for (const char* bad : {"", "3f2a9c1e7b4d4e8a9c2f1a2b3c4d5e6f", "{3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6f}",
                          "3f2a9c1e7-b4d-4e8a-9c2f-1a2b3c4d5e6f", "3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6g",
                          "3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6f ", "3f2a9c1e-7b4d-4e8a-9c2f_1a2b3c4d5e6f",
                          "../../../../../../../../etc/passwd-aaaa"}) {
    SCOPED_TRACE(bad);
    auto r = agent_key_account(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "agent_id must be a UUID");
  }
}

class AgentKeyCommands : public ::testing::Test {
 protected:
  explicit AgentKeyCommands(test::SecretServiceMode mode = test::SecretServiceMode::kKeyring) : session_(mode) {
    // The store is process-global, so the commands run by the harness reach this one; the
    // destructor sets it back to null for the next test.
    set_credential_store(std::make_shared<SecretServiceStore>(SecretServiceOptions{5s}));
  }
  ~AgentKeyCommands() override { set_credential_store(nullptr); }

  Answer call(const std::string& name, json args) {
    auto a = cmds_.call(name, std::move(args));
    EXPECT_TRUE(a) << name << " gave no answer";
    // A missing answer becomes an error answer, so the comparisons that follow fail instead of
    // dereferencing nothing.
    return a.value_or(std::unexpected(json("no answer")));
  }
  // Reads through get_agent_key; an absent key answers JSON null.
  Answer get(const char* id) { return call("get_agent_key", {{"agentId", id}}); }

  test::SecretServiceSession session_;
  test::CommandHarness cmds_;
  test::LogCapture logs_;
};

TEST_F(AgentKeyCommands, StoreReadReplaceDelete) {
  EXPECT_EQ(get(kId), Answer(json(nullptr)));
  EXPECT_EQ(call("set_agent_key", {{"agentId", kUpperId}, {"key", "vs_first"}}), Answer(json(nullptr)));
  EXPECT_EQ(get(kId), Answer(json("vs_first")));  // ids differing in case share one entry
  // The keyring item's label is the account name followed by ".com.vostrel.hub".
  EXPECT_EQ(session_.keyring()->item_label(std::string("agentKey:") + kId),
            std::string("agentKey:") + kId + ".com.vostrel.hub");
  EXPECT_EQ(call("set_agent_key", {{"agentId", kId}, {"key", "vs_second"}}), Answer(json(nullptr)));
  EXPECT_EQ(get(kUpperId), Answer(json("vs_second")));
  // A second write replaces the stored item instead of adding another.
  EXPECT_EQ(session_.keyring()->count_items(std::string("agentKey:") + kId), 1);

  // A null key deletes the entry.
  EXPECT_EQ(call("set_agent_key", {{"agentId", kId}, {"key", nullptr}}), Answer(json(nullptr)));
  EXPECT_EQ(get(kId), Answer(json(nullptr)));
  // No key member deletes too, also when there is nothing to delete.
  EXPECT_EQ(call("set_agent_key", {{"agentId", kId}}), Answer(json(nullptr)));
  // Neither secret reached any captured log line.
  EXPECT_FALSE(logs_.mentions("vs_first") || logs_.mentions("vs_second"));
}

TEST_F(AgentKeyCommands, KeyLimits) {
  const std::string prefix_only = "vs_";
  // Three plus 197 gives 200 bytes, the longest key accepted; too_long, at 201, is refused.
  const std::string longest = "vs_" + std::string(197, 'x');
  const std::string too_long = longest + "x";
  EXPECT_EQ(call("set_agent_key", {{"agentId", kId}, {"key", prefix_only}}), Answer(json(nullptr)));
  EXPECT_EQ(get(kId), Answer(json(prefix_only)));
  EXPECT_EQ(call("set_agent_key", {{"agentId", kId}, {"key", longest}}), Answer(json(nullptr)));
  EXPECT_EQ(get(kId), Answer(json(longest)));

  // Refused: over length, empty, no underscore, another prefix, an upper-case prefix, a leading
  // blank.
  for (const std::string& bad : {too_long, std::string(""), std::string("vs"), std::string("sk_abc"),
                                 std::string("VS_abc"), std::string(" vs_abc")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(call("set_agent_key", {{"agentId", kId}, {"key", bad}}),
              Answer(std::unexpected(json("not a Vostrel API key"))));
  }
  // A refused key leaves the earlier value in place.
  EXPECT_EQ(get(kId), Answer(json(longest)));  // nothing was written
}

TEST_F(AgentKeyCommands, CheckFailuresAndArgumentErrors) {
  const auto fail = [](const char* t) { return Answer(std::unexpected(json(t))); };
  EXPECT_EQ(call("set_agent_key", {{"agentId", "not-a-uuid"}, {"key", "bad"}}), fail("agent_id must be a UUID"));
  EXPECT_EQ(call("get_agent_key", {{"agentId", "{3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6f}"}}),
            fail("agent_id must be a UUID"));
  // A null agentId is a type error; a missing one (next case) is a missing-key error, and each
  // error names the argument and the command.
  EXPECT_EQ(call("get_agent_key", {{"agentId", nullptr}}),
            fail("invalid args `agentId` for command `get_agent_key`: invalid type: null, expected a string"));
  EXPECT_EQ(call("get_agent_key", json::object()),
            fail("invalid args `agentId` for command `get_agent_key`: command get_agent_key missing required key "
                 "agentId"));
  // A non-string key is refused in argument decoding, before any prefix check.
  EXPECT_EQ(call("set_agent_key", {{"agentId", kId}, {"key", 42}}),
            fail("invalid args `key` for command `set_agent_key`: invalid type: integer `42`, expected a string"));
}

// Concurrent writes of one agent's key each succeed: a failed one would send
// the page's copy of the key to the plain settings file.
TEST_F(AgentKeyCommands, ConcurrentWritesOfOneKeyAllSucceed) {
  // Sixteen threads write one account at once; each must get a success answer.
  constexpr int kWriters = 16;
  std::vector<std::thread> writers;
  std::vector<Answer> answers(kWriters);
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] {
      answers[i] = call("set_agent_key", {{"agentId", kId}, {"key", fmt::format("vs_key{}", i)}});
    });
  for (auto& w : writers) w.join();
  for (int i = 0; i < kWriters; ++i) EXPECT_TRUE(answers[i]) << "writer " << i << ": " << answers[i].error();
  auto stored = get(kId);
  ASSERT_TRUE(stored);
  // Which writer ends up stored is not fixed, only that it is one of them.
  EXPECT_TRUE(stored->get<std::string>().starts_with("vs_key")) << *stored;
  // The racing writes still leave exactly one item.
  EXPECT_EQ(session_.keyring()->count_items(std::string("agentKey:") + kId), 1);
}

TEST_F(AgentKeyCommands, AnEmptyStoredSecretReadsAsNone) {
  // A raw empty secret placed in the keyring reads back as no key.
  session_.keyring()->store_raw_item(std::string("agentKey:") + kId, "");
  EXPECT_EQ(get(kId), Answer(json(nullptr)));
}

class AgentKeyCommandsWithoutKeyring : public AgentKeyCommands {
 protected:
  // Runs the same fixture with no Secret Service on the session.
  AgentKeyCommandsWithoutKeyring() : AgentKeyCommands(test::SecretServiceMode::kNoSecretService) {}
};

TEST_F(AgentKeyCommandsWithoutKeyring, TheStoresErrorReachesThePage) {
  // Both reading and writing fail.
  for (auto answer : {get(kId), call("set_agent_key", {{"agentId", kId}, {"key", "vs_k"}})}) {
    ASSERT_FALSE(answer);
    // The store's error reaches the page with this fixed prefix.
    EXPECT_TRUE(answer.error().get<std::string>().starts_with("Couldn't access platform storage: ")) << answer.error();
  }
}

}  // namespace
}  // namespace vostrel
