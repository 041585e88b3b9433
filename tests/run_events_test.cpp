/*
 * Checks RunEvents, which turns one run's progress into named events on a shared app sink, each
 * stamped with the run's responseId. Text deltas and session, usage and auth-fallback events can
 * come in any number, but the first done or fail ends the run: it sends one final empty-chunk
 * event, and everything later is dropped. Payloads are compared as dumped JSON, so key order and
 * null fields are pinned, and invalid UTF-8 is repaired rather than dropped.
 */
#include "run/run_events.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "recording_app.hpp"

namespace vostrel {
namespace {

using nlohmann::json;
using test::RecordingApp;

// Each case gets a fresh recording sink and a run named r-1, which every payload below echoes.
struct RunEventsTest : ::testing::Test {
  std::shared_ptr<RecordingApp> sink = std::make_shared<RecordingApp>();
  RunEvents events{sink, "r-1"};
};

TEST_F(RunEventsTest, ChunkFormsAndPayloadOrder) {
  events.delta("Hel");
  events.delta("");  // never sent
  events.delta("lo");
  events.done();
  const auto got = sink->events();
  ASSERT_EQ(got.size(), 3u);
  for (const auto& e : got) EXPECT_EQ(e.name, "agent-chunk");
  EXPECT_EQ(got[0].payload.dump(), R"({"chunk":"Hel","done":false,"error":null,"responseId":"r-1"})");
  EXPECT_EQ(got[1].payload["chunk"], "lo");
  EXPECT_EQ(got[2].payload.dump(), R"({"chunk":"","done":true,"error":null,"responseId":"r-1"})");
  EXPECT_TRUE(events.finished());
}

TEST_F(RunEventsTest, FailureEndAndEverythingAfterTheEndIsDropped) {
  events.fail("boom");
  events.done();
  events.fail("again");
  events.delta("late");
  events.session("s");
  events.usage("claude", AgentUsage{.input_tokens = 1});
  events.auth_fallback("Claude", "m");
  const auto got = sink->events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload.dump(), R"({"chunk":"","done":false,"error":"boom","responseId":"r-1"})");
}

// The usage provider arrives lowercased, so Claude becomes claude, while auth_fallback keeps
// Gemini as given.
TEST_F(RunEventsTest, SessionUsageAndFallbackPayloads) {
  events.session("sess-9");
  events.usage("Claude", AgentUsage{.cost_usd = 0.25, .model = "m1", .input_tokens = 25, .output_tokens = 120});
  events.usage("codex", AgentUsage{.cost_usd = std::numeric_limits<double>::quiet_NaN()});
  events.usage("gemini", AgentUsage{.cost_usd = std::numeric_limits<double>::infinity()});
  events.auth_fallback("Gemini", "CLI auth expired");
  const auto got = sink->events();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].name, "agent-session");
  EXPECT_EQ(got[0].payload.dump(), R"({"responseId":"r-1","sessionId":"sess-9"})");
  EXPECT_EQ(got[1].name, "agent-usage");
  EXPECT_EQ(
      got[1].payload.dump(),
      R"({"costUsd":0.25,"inputTokens":25,"model":"m1","outputTokens":120,"provider":"claude","responseId":"r-1"})");
  // A NaN cost becomes null, as does the infinite one below, and unset fields come out as zero
  // tokens and a null model.
  EXPECT_EQ(got[2].payload.dump(),
            R"({"costUsd":null,"inputTokens":0,"model":null,"outputTokens":0,"provider":"codex","responseId":"r-1"})");
  EXPECT_TRUE(got[3].payload["costUsd"].is_null());
  EXPECT_EQ(got[4].name, "agent-auth-fallback");
  EXPECT_EQ(got[4].payload.dump(), R"({"message":"CLI auth expired","provider":"Gemini","responseId":"r-1"})");
  // None of these events ends the run; only done or fail does.
  EXPECT_FALSE(events.finished());
}

TEST_F(RunEventsTest, EachDeltaCarriesOnlyItsOwnText) {
  // Long before short, repaired between valid ones: nothing of one delta's
  // text stays in the next one's event.
  const std::vector<std::string> sent = {std::string(100000, 'x'), "short", "a\xff", "", "end", std::string(20, 'y')};
  // The empty delta is dropped, so five events answer six sends.
  const std::vector<std::string> want = {std::string(100000, 'x'), "short", "a\xEF\xBF\xBD", "end",
                                         std::string(20, 'y')};
  for (const auto& text : sent) events.delta(text);
  const auto got = sink->events();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].payload["chunk"], want[i]) << i;
  EXPECT_EQ(got[1].payload.dump(), R"({"chunk":"short","done":false,"error":null,"responseId":"r-1"})");
}

TEST_F(RunEventsTest, InvalidUtf8TextStillMakesAnEvent) {
  events.delta(
      "a\xff"
      "b");
  events.fail("\xc3");
  const auto got = sink->events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload["chunk"],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(got[1].payload["error"], "\xEF\xBF\xBD");
  // dump throws on invalid UTF-8, so dumping without a throw shows the repair happened before the
  // payload was built.
  for (const auto& e : got) EXPECT_NO_THROW((void)e.payload.dump());
}

TEST_F(RunEventsTest, ConcurrentEndingsGiveExactlyOneFinalEventLast) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) events.delta("x");
      if (t % 2)
        events.done();
      else
        events.fail("f");
    });
  }
  // Clearing the jthreads joins them, so every ending has been sent before the events are read.
  threads.clear();
  const auto got = sink->events();
  int finals = 0;
  // Deltas are never empty, so an empty chunk marks a final event; 8 threads race to end the run,
  // and only one may win.
  for (const auto& e : got) finals += e.payload["chunk"] == "";
  EXPECT_EQ(finals, 1);
  EXPECT_EQ(got.back().payload["chunk"], "");
}

}  // namespace
}  // namespace vostrel
