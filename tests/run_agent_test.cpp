// Streaming command-line runs end to end: run_agent_stream through the command
// table, real bash, fake agent CLIs replaying transcripts, events recorded.
#include <gtest/gtest.h>

#include <stdexcept>

#include "agent_providers.hpp"
#include "process_probe.hpp"
#include "runner_fixture.hpp"

namespace vostrel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Every too-old case below compares against this one shared text, whether the marker came on
// standard output, on standard error or in a result line.
const std::string kTooOld(cli_too_old_message());

// Drives run_agent_stream one run at a time through RunnerFixture and checks every run's event
// shape, with fake agent CLIs replaying transcripts whose @@ lines script hangs, exits, raw bytes
// and child processes.
class StreamRunTest : public RunnerFixture {
 protected:
  // Runs end by themselves well within these; a case that tests a limit sets
  // that one limit short (`quick`), so a slow machine cannot change an outcome.
  static constexpr auto kLong = 20s;
  static constexpr auto kShort = 3s;
  // Every run starts with all three waits at the long limit, so only a case that calls quick can
  // time out.
  StreamRunTest() { use_limits(limits()); }
  static CliRunLimits limits() { return {kLong, kLong, kLong, {}}; }
  // Names the single wait that quick shortens; None keeps all three long.
  enum class Quick { None, First, Between, Exit };
  // Shortens just one wait to kShort, so a case about the first-output limit still gives the exit
  // wait 20 s; calling it with None restores the defaults after an earlier case.
  void quick(Quick which) {
    auto l = limits();
    if (which == Quick::First) l.first_output = kShort;
    if (which == Quick::Between) l.between_output = kShort;
    if (which == Quick::Exit) l.exit_wait = kShort;
    use_limits(l);
  }

  // Starts a run and returns its final event, checking the shape every run
  // must have: exactly one final chunk, last, no empty delta.
  json run(const json& extra = json::object()) {
    auto answer = invoke("run_agent_stream", stream_args(extra));
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().dump());
    // The command itself answers null; the run's text and its ending come only as events.
    EXPECT_EQ(*answer, json(nullptr));
    json end = final_chunk();
    check_run_shape();
    return end;
  }

  void check_run_shape() {
    auto events = run_events();
    int finals = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const auto& e = events[i];
      if (e.name != "agent-chunk") continue;
      // An error that is not null marks a final chunk even when done is false, which is how
      // failures end.
      bool final = e.payload["done"] == true || !e.payload["error"].is_null();
      if (final) {
        ++finals;
        // A final chunk must carry no text and come after every other event of the run, session
        // and usage events included.
        EXPECT_EQ(i, events.size() - 1) << "final chunk is not the last event";
        EXPECT_EQ(e.payload["chunk"], "");
        if (e.payload["done"] == true) {
          EXPECT_TRUE(e.payload["error"].is_null());
        }
      } else {
        EXPECT_NE(e.payload["chunk"], "") << "empty delta";
      }
    }
    EXPECT_EQ(finals, 1);
  }

  // Waits up to 5 s for each recorded grandchild to be gone and fails with its pid if one
  // survives.
  void expect_no_grandchild_left() {
    for (pid_t p : grandchildren())
      EXPECT_TRUE(test_support::wait_until_gone(p, 5s)) << "pid " << p << " outlived its run";
  }
};

TEST_F(StreamRunTest, ClaudeStreamJsonGivesSessionUsageDeltasAndSuccess) {
  transcript_file("claude_stream_success.jsonl");
  json end = run();
  EXPECT_EQ(end, (json{{"chunk", ""}, {"done", true}, {"error", nullptr}, {"responseId", "run-1"}}));
  auto events = run_events();
  std::vector<std::string> names;
  for (auto& e : events) names.push_back(e.name);
  // Session once (every line carries it), usage on the two lines that report it,
  // the two deltas; the whole assistant message repeats nothing.
  // Usage on the result line only (the others carry it inside their message).
  EXPECT_EQ(names,
            (std::vector<std::string>{"agent-session", "agent-chunk", "agent-chunk", "agent-usage", "agent-chunk"}));
  EXPECT_EQ(events[0].payload, (json{{"responseId", "run-1"}, {"sessionId", "5f0c2b1e-8d1a-4c7e-9b6a-2f3d4e5a6b7c"}}));
  EXPECT_EQ(streamed_text(), "Hello world");
  EXPECT_EQ(events[3].payload, (json{{"costUsd", 0.0123},
                                     {"inputTokens", 18},
                                     {"model", "claude-sonnet-4-5-20250929"},
                                     {"outputTokens", 12},
                                     {"provider", "claude"},
                                     {"responseId", "run-1"}}));
  EXPECT_EQ(events[3].payload.dump().find("costUsd"), 2u);  // byte-wise key order
}

// Each case replays one transcript and pins either the final error text or success, together with
// the text streamed before the ending.
TEST_F(StreamRunTest, EndingsOfACommandLineRun) {
  struct Case {
    std::string name;
    std::string provider;
    std::string transcript;
    std::optional<std::string> error;  // none: success
    std::string text;                  // what was streamed
    Quick limit = Quick::None;
  };
  // Several endings count as success: text before a silence or before a failing exit is a reply,
  // and so is empty output with exit code 0. The exit summary drops the indented frame line and
  // the lone brace and keeps the last three remaining lines, second, third and fourth. Timeouts
  // report five minutes whatever limit is set here.
  std::vector<Case> cases = {
      {"no output before the first limit", "codex", "@@hang\n", "Agent timed out (no output for 5 minutes)", "",
       Quick::First},
      {"text then silence", "codex", "partial answer\n@@hang\n", std::nullopt, "partial answer\n", Quick::Between},
      {"silent lines keep it alive only while they come", "codex", "   \n@@sleep 100\n \n@@hang\n",
       "Agent timed out (no output for 5 minutes)", "", Quick::First},
      {"output closed, process keeps running", "codex", "@@close-stdout\n@@hang\n", "Agent process timed out", "",
       Quick::Exit},
      {"text, output closed, process keeps running", "gemini", "done soon\n@@close-stdout\n@@hang\n", std::nullopt,
       "done soon\n", Quick::Exit},
      {"text and a failing exit code", "codex", "an answer\n@@stderr boom\n@@exit 1\n", std::nullopt, "an answer\n"},
      {"no text and exit code 0", "codex", "\n  \n", std::nullopt, ""},
      {"nothing at all", "gemini", "", std::nullopt, ""},
      {"exit code alone", "codex", "@@stderr    \n@@exit 3\n", "Agent process exited with code 3", ""},
      {"exit code with summary", "codex",
       "@@stderr first\n@@stderr     at frame (x.js:1:2)\n@@stderr second\n@@stderr }\n@@stderr third\n@@stderr "
       "fourth\n@@exit 2\n",
       "Agent process exited with code 2\nsecond\nthird\nfourth", ""},
      {"auth failure without fallback", "gemini", "@@stderr Error: 401 Unauthorized\n@@exit 1\n",
       "Agent auth expired (exit code 1). Run `gemini auth login` to restore local auth or add a fallback API key "
       "in Settings.\nError: 401 Unauthorized",
       ""},
      {"too old on standard output hides the report", "claude",
       R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"Hi"}}})"
       "\nAPI Error: 400 claude_code_version_too_old\n@@hang\n",
       kTooOld, "Hi"},
      {"too old on standard error", "codex",
       "@@stderr Model does not support this model; 2.1.0 or newer is required\n@@exit 1\n", kTooOld, ""},
      {"invalid UTF-8 after text", "codex", "good\n@@raw bad \\xff\\xfe\\n\nnot shown\n@@exit 1\n", std::nullopt,
       "good\n"},
      {"invalid UTF-8 first", "codex", "@@raw \\xff\\n\n@@exit 4\n", "Agent process exited with code 4", ""},
      // What follows a bad line is drained, so the agent is not stuck on a full pipe.
      {"invalid UTF-8, then a flood", "codex", "@@raw \\xff\\n\n@@lines 100000\n@@exit 7\n",
       "Agent process exited with code 7", ""},
  };
  // With invalid UTF-8, nothing after it is streamed: text before it still makes a success, and
  // with no text the exit code decides; a too-old marker fails the run even after streamed text.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called before each case, since the shape check allows just one final event among the events
    // it reads.
    fresh_app();
    // Called even for None, so a short limit from the previous case does not carry over.
    quick(c.limit);
    transcript(c.transcript);
    json end = run({{"agentProvider", c.provider}});
    if (c.error) {
      EXPECT_EQ(end["done"], false);
      EXPECT_EQ(end["error"], *c.error);
    } else {
      EXPECT_EQ(end["done"], true);
    }
    EXPECT_EQ(streamed_text(), c.text);
  }
}

// A Claude API error written on standard output is a failed run even though the CLI wrote it as
// its answer: nothing is streamed, yet the session id is still reported.
TEST_F(StreamRunTest, ClaudeApiErrorOnStandardOutputIsAFailureNotAReply) {
  transcript_file("claude_api_error_invalid_key.jsonl");
  json end = run();
  EXPECT_EQ(end["error"],
            "Agent auth expired (exit code 1). Run `claude login` to restore local auth or add a fallback API key in "
            "Settings.\nInvalid API key · Fix external API key");
  EXPECT_EQ(streamed_text(), "");
  EXPECT_EQ(app->events_named("agent-session").size(), 1u);
}

// The too-old marker inside the final result line also fails the run with the shared text.
TEST_F(StreamRunTest, ClaudeTooOldInItsResultLine) {
  transcript_file("claude_too_old_result.jsonl");
  EXPECT_EQ(run()["error"], kTooOld);
  EXPECT_EQ(streamed_text(), "");
}

TEST_F(StreamRunTest, NotInstalledTexts) {
  struct Case {
    json args;
    std::string error;
  };
  // A command that bash cannot find gets a dedicated text, while a blank custom command ends with
  // exit code 2 and a message asking for a command.
  std::vector<Case> cases = {
      {{{"agentProvider", "custom"}, {"customCommand", "vostrel-no-such-tool {prompt}"}},
       "Custom agent command not found. Verify the command is installed and on PATH."},
      {{{"agentProvider", "custom"}, {"customCommand", "   "}},
       "Agent process exited with code 2\nNo custom command is set for this agent. Add one in Projects."},
  };
  for (auto& c : cases) {
    fresh_app();
    EXPECT_EQ(run(c.args)["error"], c.error) << c.args.dump();
  }
}

TEST_F(StreamRunTest, StandardErrorIsCappedAndDoesNotStallTheAgent) {
  // 100 lines of 100 bytes are kept up to the line that passes 3999 bytes; the
  // remaining 600 kB are drained, so the agent still exits by itself.
  transcript("@@stderr-lines 6000 100\n@@exit 5\n");
  json end = run({{"agentProvider", "codex"}});
  std::string row(100, 'e');
  // Only the last three kept lines reach the message, joined under the exit line, as in the
  // summary case above.
  EXPECT_EQ(end["error"], "Agent process exited with code 5\n" + row + "\n" + row + "\n" + row);
}

TEST_F(StreamRunTest, LargeOutputs) {
  transcript("@@bigline 10485760\n@@lines 100000\n");
  json end = run({{"agentProvider", "codex"}});
  EXPECT_EQ(end["done"], true);
  auto chunks = app->events_named("agent-chunk");
  // The big line plus its newline is one delta of 10485761 bytes, each short line is one delta,
  // and the final chunk brings the count to 100002.
  ASSERT_EQ(chunks.size(), 100002u);
  EXPECT_EQ(chunks[0].payload["chunk"].get<std::string>().size(), 10485761u);
  // Index 0 is the big line, so index 100000 holds the last short line, which shows the lines are
  // numbered from 1.
  EXPECT_EQ(chunks[100000].payload["chunk"], "line 100000\n");
}

// A recorded grandchild must be gone after every kind of ending, including agents that ignore the
// termination signal and one whose background child holds standard error open.
TEST_F(StreamRunTest, NoProcessOfTheRunOutlivesAnyEnding) {
  struct Case {
    std::string name;
    std::string transcript;
    Quick limit = Quick::None;
  };
  std::vector<Case> cases = {
      {"idle limit", "@@ignore-term\n@@grandchild\n@@hang\n", Quick::First},
      {"normal exit", "@@grandchild\nanswer\n@@exit 0\n"},
      {"failed exit", "@@grandchild\n@@exit 1\n"},
      {"exit wait", "@@grandchild\n@@ignore-term\n@@close-stdout\n@@hang\n", Quick::Exit},
      {"too old", "@@grandchild\nAPI Error: claude_code_version_too_old\n@@hang\n"},
      {"background process holds standard error", "@@grandchild-stderr\n@@stderr oops\n@@exit 1\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_app();
    quick(c.limit);
    // Removed before each case, so records from an earlier case do not count toward this one.
    std::filesystem::remove(scratch / "pids");
    transcript(c.transcript);
    run({{"agentProvider", "claude"}});
    // Without a recorded grandchild the check below would pass on nothing, so the transcript must
    // have started one.
    ASSERT_FALSE(grandchildren().empty());
    expect_no_grandchild_left();
  }
}

// Stores an Anthropic key in the settings before each case, and that stored key is what a failed
// sign-in retries with.
class FallbackRetryTest : public StreamRunTest {
 protected:
  FallbackRetryTest() {
    AppSettings s;
    s.anthropicApiKey = "sk-stored";
    store_settings(s);
  }
};

TEST_F(FallbackRetryTest, ExpiredSignInRetriesWithTheStoredKey) {
  // The second, keyed transcript is the one the retry replays, so two recorded starts show that
  // the retry happened.
  transcript_file("claude_auth_expired_stderr.txt");
  transcript_file("claude_retry_success.jsonl", /*keyed=*/true);
  json end = run();
  EXPECT_EQ(end["done"], true);
  auto events = run_events();
  ASSERT_GE(events.size(), 3u);
  // The fallback notice comes first, before any text of the retry, and names the provider
  // capitalised.
  EXPECT_EQ(events[0].name, "agent-auth-fallback");
  EXPECT_EQ(events[0].payload, (json{{"message",
                                      "CLI auth expired — using fallback API key. Run `claude login` to restore "
                                      "local auth"},
                                     {"provider", "Claude"},
                                     {"responseId", "run-1"}}));
  EXPECT_EQ(streamed_text(), "Answer with the stored key");
  EXPECT_TRUE(app->events_named("agent-session").empty());  // the retry reports none
  EXPECT_EQ(app->events_named("agent-usage").size(), 1u);
  auto s = starts();
  ASSERT_EQ(s.size(), 2u);
  // The first start had no key in its environment and the retry had the stored one, while both got
  // the same arguments.
  EXPECT_EQ(s[0].env["ANTHROPIC_API_KEY"], "<unset>");
  EXPECT_EQ(s[1].env["ANTHROPIC_API_KEY"], "sk-stored");
  EXPECT_EQ(s[0].args, s[1].args);
}

// An invalid-key result on standard output triggers the same retry as an expired sign-in on
// standard error.
TEST_F(FallbackRetryTest, ClaudeApiErrorResultStartsTheRetryToo) {
  transcript_file("claude_api_error_invalid_key.jsonl");
  transcript_file("claude_retry_success.jsonl", true);
  EXPECT_EQ(run()["done"], true);
  EXPECT_EQ(app->events_named("agent-auth-fallback").size(), 1u);
  EXPECT_EQ(streamed_text(), "Answer with the stored key");
}

TEST_F(FallbackRetryTest, ClaudeWithoutAnySignInRetriesToo) {
  // Claude Code 2.1 with no sign-in: "Not logged in · Please run /login" and
  // the error code authentication_failed on its message.
  transcript_file("claude_not_logged_in.jsonl");
  transcript_file("claude_retry_success.jsonl", true);
  EXPECT_EQ(run()["done"], true);
  EXPECT_EQ(app->events_named("agent-auth-fallback").size(), 1u);

  // With empty settings there is no key to fall back on, so the same transcript ends the run with
  // the sign-in hint and the CLI's own message.
  fresh_app();
  store_settings(AppSettings{});
  EXPECT_EQ(run()["error"],
            "Agent auth expired (exit code 1). Run `claude login` to restore local auth or add a fallback API key in "
            "Settings.\nAuthentication failed: Not logged in · Please run /login");
  EXPECT_EQ(streamed_text(), "");
}

// Retry endings get their own texts, each naming the fallback, except too-old, which keeps the
// shared text; text before a silence is still a success, and the fallback notice is sent once in
// every case.
TEST_F(FallbackRetryTest, EndingsOfTheRetry) {
  struct Case {
    std::string name;
    std::string keyed;
    std::optional<std::string> error;
    Quick limit = Quick::None;
  };
  // The first attempt ends by its exit, so a short limit only ever hits the retry.
  std::vector<Case> cases = {
      {"fails again", "@@stderr still 401\n@@exit 1\n", "Agent failed even with fallback API key"},
      {"silent", "@@hang\n", "Agent timed out on fallback retry", Quick::First},
      {"text then silent", "some text\n@@hang\n", std::nullopt, Quick::Between},
      {"output closed", "@@close-stdout\n@@hang\n", "Agent process timed out on fallback retry", Quick::Exit},
      {"too old", "API Error: claude_code_version_too_old\n", kTooOld},
      {"stderr flood", "@@stderr-lines 6000 100\n@@exit 1\n", "Agent failed even with fallback API key"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_app();
    quick(c.limit);
    transcript_file("claude_auth_expired_stderr.txt");
    // The per-case transcript is the keyed one, so only the retry hangs or floods.
    transcript(c.keyed, true);
    json end = run();
    if (c.error)
      EXPECT_EQ(end["error"], *c.error);
    else
      EXPECT_EQ(end["done"], true);
    EXPECT_EQ(app->events_named("agent-auth-fallback").size(), 1u);
  }
}

// A retry whose spawn fails ends the run with that spawn error, prefixed to say the fallback could
// not start, rather than with any agent output.
TEST_F(FallbackRetryTest, RetryThatCannotStart) {
  transcript("@@rmdir-cwd\n@@stderr authentication failed\n@@exit 1\n");
  EXPECT_EQ(run()["error"],
            "Auth fallback retry failed to spawn: Shell error: Failed to spawn bash: No such file or directory (os "
            "error 2)");
}

TEST_F(FallbackRetryTest, NoRetryWithAClientKeyOrWithoutAKeyVariable) {
  // The client key is refused just like the tool's own sign-in.
  transcript_file("claude_auth_expired_stderr.txt");
  transcript_file("claude_auth_expired_stderr.txt", true);
  // With a client key in the request, its rejection gets the project credentials text and no
  // second start is made.
  json end = run({{"clientApiKeys", {{"anthropic", "sk-client"}}}});
  EXPECT_EQ(end["error"],
            "The client API key for this project was rejected (exit code 1). Update it in the project's "
            "credentials.\nError: Authentication failed (401): OAuth token has expired. Please run /login.");
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0].env["ANTHROPIC_API_KEY"], "sk-client");

  // An unknown provider name runs Claude but finds no key: no retry either.
  fresh_app();
  transcript_file("claude_retry_success.jsonl", true);
  end = run({{"agentProvider", "claude-code"}});
  EXPECT_EQ(end["error"],
            "Agent auth expired (exit code 1). Run `claude login` to restore local auth or add a fallback API key in "
            "Settings.\nError: Authentication failed (401): OAuth token has expired. Please run /login.");
  EXPECT_TRUE(app->events_named("agent-auth-fallback").empty());
}

// A throwing on_line hook stands for a worker crash; the run must still end with one failure, keep
// the text streamed before the crash, reap the grandchild and delete its MCP file.
TEST_F(StreamRunTest, CrashedWorkerEndsTheRunAndLeavesNothingBehind) {
  CliRunLimits l = limits();
  l.on_line = [](std::string_view line) {
    if (line == "crash") throw std::runtime_error("boom");
  };
  use_limits(l);
  transcript("@@grandchild\nbefore\ncrash\n@@hang\n");
  json end = run({{"networkKey", "vs_key"}});
  EXPECT_EQ(end["done"], false);
  EXPECT_TRUE(end["error"].get<std::string>().starts_with("Agent task panicked: ")) << end;
  EXPECT_NE(end["error"].get<std::string>().find("boom"), std::string::npos);
  EXPECT_EQ(streamed_text(), "before\n");
  expect_no_grandchild_left();
  // The run had its MCP file; the crash took it away too.
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_TRUE(starts()[0].mcp.has_value());
  EXPECT_TRUE(std::filesystem::is_empty(mcp_dir()));
}

// ------------------------------------------------------------------ run_agent

class RunAgentTest : public RunnerFixture {
 protected:
  // Builds run_agent arguments with a fixed prompt and the fixture's project folder; keys in extra
  // are added or replace those.
  json args(const json& extra = json::object()) {
    json a = {{"prompt", "Do it"}, {"projectDir", project.path().string()}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
  }
};

// run_agent answers the whole output as a string, or fails with an error string that joins both
// streams for exit codes; warnings on standard error do not spoil a success, invalid UTF-8 is
// replaced, and the openclaw provider answers a notice instead of running.
TEST_F(RunAgentTest, AnswersAndErrors) {
  struct Case {
    std::string name;
    json extra;
    std::string transcript;
    std::string keyed;
    bool ok;
    std::string text;
  };
  std::vector<Case> cases = {
      {"whole output despite warnings",
       {{"agentProvider", "codex"}},
       "@@stderr warning\nline one\nline two\n",
       "",
       true,
       "line one\nline two\n"},
      {"exit code with both streams",
       {{"agentProvider", "codex"}},
       "partial\n@@stderr went wrong\n@@exit 2\n",
       "",
       false,
       "Shell error: Agent process exited with code 2\nstderr: went wrong\n\nstdout: partial\n"},
      {"missing command",
       {{"agentProvider", "custom"}, {"customCommand", "vostrel-no-such-tool"}},
       "",
       "",
       false,
       "Shell error: bash: line 11: vostrel-no-such-tool: command not found\n"},
      {"too old on standard output",
       {{"agentProvider", "claude"}},
       "API Error: 400 claude_code_version_too_old\n",
       "",
       false,
       kTooOld},
      {"openclaw notice", {{"agentProvider", "openclaw"}}, "", "", true, "OpenClaw uses HTTP — not a CLI provider\n"},
      {"invalid UTF-8 replaced",
       {{"agentProvider", "codex"}},
       "@@raw a\\xffb\n",
       "",
       true,
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    transcript(c.transcript);
    auto answer = invoke("run_agent", args(c.extra));
    ASSERT_EQ(answer.has_value(), c.ok) << (answer ? answer->dump() : answer.error().dump());
    EXPECT_EQ(c.ok ? *answer : answer.error(), json(c.text));
  }
  // Unlike run_agent_stream, none of these runs sent a single event.
  EXPECT_TRUE(app->events().empty());
}

// The non-streaming command retries once with the stored OpenAI key for codex, and with a client
// key it does not retry at all.
TEST_F(RunAgentTest, RetriesOnceWithTheStoredKey) {
  AppSettings s;
  s.openaiApiKey = "sk-openai-stored";
  store_settings(s);
  transcript("@@stderr Error: token expired\n@@exit 1\n");
  transcript("fixed with the stored key\n", true);
  auto answer = invoke("run_agent", args({{"agentProvider", "codex"}}));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "fixed with the stored key\n");
  auto st = starts();
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].env["OPENAI_API_KEY"], "<unset>");
  EXPECT_EQ(st[1].env["OPENAI_API_KEY"], "sk-openai-stored");
  EXPECT_EQ(st[0].env["VOSTREL_SYSTEM"], "<unset>");

  // With a client key there is one run only.
  std::filesystem::remove_all(records.path());
  std::filesystem::create_directory(records.path());
  transcript("@@stderr Error: token expired\n@@exit 1\n", true);
  answer = invoke("run_agent", args({{"agentProvider", "codex"}, {"clientApiKeys", {{"openai", "sk-client"}}}}));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(starts().size(), 1u);
}

// An empty projectDir gets the same refusal for every provider, even openclaw, which otherwise
// answers a notice; a missing prompt fails argument parsing with the key and the command named.
TEST_F(RunAgentTest, EmptyProjectDirIsRefusedForEveryProvider) {
  for (std::string p : {"claude", "openclaw", "custom"}) {
    auto answer = invoke("run_agent", args({{"agentProvider", p}, {"projectDir", ""}}));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "project_dir must not be empty");
  }
  auto answer = invoke("run_agent", {{"projectDir", "/tmp"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            "invalid args `prompt` for command `run_agent`: command run_agent missing required key prompt");
}

}  // namespace
}  // namespace vostrel::test
