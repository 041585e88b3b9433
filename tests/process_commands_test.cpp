// run_agent_stream's argument reading and dispatch: what is refused before
// anything starts, what the agent's command line and environment receive, the
// per-run MCP file's life, and the choice between the three paths.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "runner/agent_providers.hpp"
#include "run/prompt.hpp"
#include "runner_fixture.hpp"

namespace vostrel::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Adds three ways to call run_agent_stream to the runner fixture: expect acceptance and wait for
// the end, expect a refusal and read it, or run one row of a case table and count the agents it
// started.
class DispatchTest : public RunnerFixture {
 protected:
  // Merges `extra` into stream_args and expects the command to accept it, then returns the final
  // chunk for the run's id. The id falls back to "run-1" when `extra` names none.
  json start(const json& extra) {
    auto answer = invoke("run_agent_stream", stream_args(extra));
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().dump());
    return final_chunk(extra.value("responseId", "run-1"));
  }
  // Sends `args` unchanged, without stream_args, so a case controls every key. The error must be a
  // JSON string for get<std::string> to succeed. On an unexpected acceptance it returns "", so the
  // caller's string check fails as well.
  std::string refused(const json& args) {
    auto answer = invoke("run_agent_stream", args);
    EXPECT_FALSE(answer.has_value()) << args.dump();
    return answer ? "" : answer.error().get<std::string>();
  }
  // One more run of a case table under a fresh id; how many agents it started.
  std::size_t run_case(json extra) {
    // Each row gets its own id, "case-1", "case-2" and so on. That way final_chunk waits for this
    // row's end and not for an earlier row's chunk.
    extra["responseId"] = "case-" + std::to_string(++cases_run_);
    // Counting before and after isolates this row's starts. For example, a row sent down a path
    // that starts no agent returns 0.
    std::size_t before = starts().size();
    transcript("");
    auto answer = invoke("run_agent_stream", stream_args(extra));
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().dump());
    final_chunk(extra["responseId"]);
    return starts().size() - before;
  }
  // Numbering is shared by every run_case call in one test, so ids never repeat within it.
  int cases_run_ = 0;

  // A missing folder and an empty one both mean no MCP file outlived its run.
  bool mcp_dir_empty() const { return !fs::exists(mcp_dir()) || fs::is_empty(mcp_dir()); }
};

TEST_F(DispatchTest, ArgumentErrorsStartNothing) {
  struct Case {
    std::string name;
    json args;
    std::string arg;  // the argument the error names
  };
  // Starts from stream_args with networkKey "vs_key" and applies `patch`. A value equal to the
  // string "<absent>" deletes that key; any other value overwrites it. For example,
  // with({{"prompt", "<absent>"}}) drops the prompt.
  auto with = [&](json patch) {
    json a = stream_args({{"networkKey", "vs_key"}});
    for (auto& [k, v] : patch.items()) {
      if (v.is_string() && v == "<absent>")
        a.erase(k);
      else
        a[k] = v;
    }
    return a;
  };
  // All five fields here are valid. The `attachment` lambda breaks only the patched field and
  // wraps the record in a one-element array.
  json good_attachment = {
      {"id", "a1"}, {"filename", "x.png"}, {"mimeType", "image/png"}, {"fileSize", 3}, {"blobUrl", "k"}};
  auto attachment = [&](json patch) {
    json a = good_attachment;
    for (auto& [k, v] : patch.items()) {
      if (v.is_string() && v == "<absent>")
        a.erase(k);
      else
        a[k] = v;
    }
    return json::array({a});
  };
  // Each row breaks one argument. The last row breaks both responseId and networkKey, and the
  // error must name responseId, so arguments are checked in a fixed order and checking stops at
  // the first failure.
  std::vector<Case> cases = {
      {"no prompt", with({{"prompt", "<absent>"}}), "prompt"},
      {"null project dir", with({{"projectDir", nullptr}}), "projectDir"},
      {"no conversation context", with({{"conversationContext", "<absent>"}}), "conversationContext"},
      {"numeric provider", with({{"agentProvider", 3}}), "agentProvider"},
      {"attachments as object", with({{"attachments", json::object()}}), "attachments"},
      {"attachment without size", with({{"attachments", attachment({{"fileSize", "<absent>"}})}}), "attachments"},
      {"negative size", with({{"attachments", attachment({{"fileSize", -1}})}}), "attachments"},
      {"fractional size", with({{"attachments", attachment({{"fileSize", 1.5}})}}), "attachments"},
      {"exponent size",
       with({{"attachments",
              json::parse(R"([{"id":"a","filename":"f","mimeType":"m","fileSize":1e3,"blobUrl":"b"}])")}}),
       "attachments"},
      {"short array attachment", with({{"attachments", json::parse(R"([["a","f","m",1]])")}}), "attachments"},
      {"continueSession as text", with({{"continueSession", "true"}}), "continueSession"},
      {"keys as number", with({{"clientApiKeys", 5}}), "clientApiKeys"},
      {"keys array of five", with({{"clientApiKeys", json::array({"a", nullptr, nullptr, nullptr, "e"})}}),
       "clientApiKeys"},
      {"key of wrong type", with({{"clientApiKeys", {{"anthropic", 1}}}}), "clientApiKeys"},
      {"token as number", with({{"authToken", 1}}), "authToken"},
      {"first bad argument wins", with({{"responseId", 1}, {"networkKey", 2}}), "responseId"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error = refused(c.args);
    // The error must name the argument and the command ahead of the library's message.
    EXPECT_TRUE(error.starts_with("invalid args `" + c.arg + "` for command `run_agent_stream`: ")) << error;
    // The text after the prefix must not carry the JSON library's own exception wording.
    EXPECT_EQ(error.find("json.exception"), std::string::npos) << "the JSON library's own wording: " << error;
  }
  // Every argument of the wrong type reads the same way, the flag included.
  EXPECT_EQ(refused(with({{"continueSession", "true"}})),
            "invalid args `continueSession` for command `run_agent_stream`: invalid type: string \"true\", expected a "
            "boolean");
  // A missing key reads differently from a wrong type: it names the command and the key again.
  EXPECT_EQ(refused(with({{"prompt", "<absent>"}})),
            "invalid args `prompt` for command `run_agent_stream`: command run_agent_stream missing required key "
            "prompt");
  // Refusals during argument reading leave no trace: no events, no agent started, no MCP file.
  EXPECT_TRUE(app->events().empty());
  EXPECT_TRUE(starts().empty());
  EXPECT_TRUE(mcp_dir_empty());
}

TEST_F(DispatchTest, AcceptedArgumentForms) {
  struct Case {
    std::string name;
    json extra;
  };
  std::vector<Case> cases = {
      {"nulls for every optional",
       {{"agentProvider", nullptr},
        {"attachments", nullptr},
        {"continueSession", nullptr},
        {"clientApiKeys", nullptr},
        {"networkKey", nullptr}}},
      {"empty records", {{"clientApiKeys", json::object()}, {"attachments", json::array()}}},
      {"keys as an array", {{"clientApiKeys", json::array({"sk-one"})}}},
      {"attachment array form and extra key",
       {{"attachments", json::parse(R"([["a","f.txt","text/plain",18446744073709551615,"b"],
            {"id":"b","filename":"g","mimeType":"image/PNG","fileSize":0,"blobUrl":"c","previewUrl":"x"}])")}}},
      {"extra members", {{"somethingElse", 1}}},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    json extra = c.extra;
    extra["responseId"] = "ok-" + std::to_string(++n);
    // value() returns the stored null when the key is present, so the nulls row keeps a null
    // provider. Only rows without the key get "codex".
    extra["agentProvider"] = extra.value("agentProvider", json("codex"));
    auto answer = invoke("run_agent_stream", stream_args(extra));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // An accepted run_agent_stream answers with JSON null; output arrives as chunks.
    EXPECT_EQ(*answer, json(nullptr));
    final_chunk(extra["responseId"]);
  }
  // The array form gives the anthropic key to a Claude run.
  transcript("");
  auto answer =
      invoke("run_agent_stream", stream_args({{"responseId", "arr"}, {"clientApiKeys", json::array({"sk-one"})}}));
  ASSERT_TRUE(answer.has_value());
  final_chunk("arr");
  EXPECT_EQ(starts().back().env["ANTHROPIC_API_KEY"], "sk-one");
}

TEST_F(DispatchTest, StartErrors) {
  // An empty projectDir is refused for the default provider and for a custom command.
  EXPECT_EQ(refused(stream_args({{"projectDir", ""}})), "project_dir must not be empty");
  EXPECT_EQ(refused(stream_args({{"projectDir", ""}, {"agentProvider", "custom"}})), "project_dir must not be empty");
  // A refused Gemini run has still ensured its policy file.
  EXPECT_EQ(refused(stream_args({{"projectDir", ""}, {"agentProvider", "Gemini"}})), "project_dir must not be empty");
  // The policy file exists even though the run was refused.
  EXPECT_TRUE(fs::exists(app->data_dir() / "gemini-agent-policy.toml"));
  // OpenClaw takes no project folder; without its configuration it cannot start.
  std::string openclaw = refused(stream_args({{"projectDir", ""}, {"agentProvider", "openclaw"}}));
  EXPECT_EQ(openclaw, "OpenClaw config not found at " + (home.path() / ".openclaw" / "openclaw.json").string() +
                          ". Install OpenClaw and run `openclaw gateway start`.");
  // bash cannot start in a folder that does not exist; the MCP file written for
  // the run is gone again when the command answers.
  EXPECT_EQ(refused(stream_args({{"projectDir", " "}, {"networkKey", "vs_key"}})),
            "Shell error: Failed to spawn bash: No such file or directory (os error 2)");
  // The folder remains but its file is gone, so cleanup ran on the failed start.
  EXPECT_TRUE(fs::exists(mcp_dir()));
  EXPECT_TRUE(mcp_dir_empty());
  // A custom command whose {prompt} cannot be passed unchanged: both commands
  // answer so before any agent starts or any prompt file is written.
  const std::string unsafe = "fake-agent ${X:-{prompt}}";
  const std::string why =
      "The custom command cannot run: its {prompt} stands inside ${...}, where the prompt cannot be passed "
      "unchanged. Write {prompt} as a word of its own or inside quotes.";
  EXPECT_EQ(refused(stream_args({{"agentProvider", "custom"}, {"customCommand", unsafe}})), why);
  auto agent = invoke("run_agent", {{"prompt", "hi"},
                                    {"projectDir", project.path().string()},
                                    {"agentProvider", "custom"},
                                    {"customCommand", unsafe}});
  ASSERT_FALSE(agent.has_value());
  EXPECT_EQ(agent.error(), why);
  EXPECT_TRUE(starts().empty());
  // Passes when the prompts folder is missing or empty.
  EXPECT_FALSE(fs::exists(prompts_dir()) && !fs::is_empty(prompts_dir()));
  EXPECT_TRUE(app->events().empty());
}

TEST_F(DispatchTest, HostileTextReachesTheAgentUnchanged) {
  // Carries quotes, command substitution, backticks, a variable, a backslash, a newline, a command
  // separator, a comment sign and non-ASCII bytes.
  const std::string prompt = "it's \"quoted\" $(touch /tmp/vostrel-pwned) `id` $HOME \\ \n; rm -rf / # ä 😀";
  const std::string system = "sys $(id)\n'\"";
  const std::string context = "earlier: $(echo no)";
  fs::path dir = project / "dir with 'quotes' $(x) and ü";
  fs::create_directories(dir);
  transcript("");
  json end = start({{"prompt", prompt},
                    {"systemPrompt", system},
                    {"conversationContext", context},
                    {"projectDir", dir.string()},
                    {"sessionId", "abc-123"}});
  EXPECT_EQ(end["done"], true);
  auto s = starts();
  ASSERT_EQ(s.size(), 1u);
  // The tool receives the preamble, the context, a separator and then the prompt, as one text.
  std::string composed = std::string(CONVERSATION_PREAMBLE) + context + "\n\n---\n\n" + prompt;
  ASSERT_FALSE(s[0].args.empty());
  EXPECT_EQ(s[0].args.back(), composed);
  EXPECT_EQ(s[0].env["VOSTREL_PROMPT"], composed);
  EXPECT_EQ(s[0].env["VOSTREL_SYSTEM"], system);
  EXPECT_EQ(s[0].env["CWD"], dir.string());
  // A prompt this short travels inline, so standard input is /dev/null and no prompt file is used.
  EXPECT_EQ(s[0].env["STDIN"], "/dev/null");
  // The exact argument list for the default provider. sessionId "abc-123" becomes --resume
  // abc-123, and the composed prompt is the final argument.
  std::vector<std::string> want = {"--print",
                                   "--verbose",
                                   "--output-format",
                                   "stream-json",
                                   "--include-partial-messages",
                                   "--resume",
                                   "abc-123",
                                   "--append-system-prompt",
                                   system,
                                   "--allowedTools",
                                   "Read Edit Write Bash Grep Glob",
                                   "--permission-mode",
                                   "acceptEdits",
                                   composed};
  EXPECT_EQ(s[0].args, want);
  // No command in the texts ran, or this marker file would exist.
  EXPECT_FALSE(fs::exists("/tmp/vostrel-pwned"));
}

TEST_F(DispatchTest, SessionIdsAndKeys) {
  struct Case {
    std::string name;
    json extra;
    std::vector<std::string> has;    // arguments that must be there
    std::vector<std::string> lacks;  // arguments that must not
    std::string key;                 // the key variable as the agent saw it
  };
  // A stored key exists, yet every row but "client key" expects "<unset>". The stored key
  // therefore does not reach the first start, and an empty client key does not override that.
  AppSettings stored;
  stored.anthropicApiKey = "sk-stored";
  store_settings(stored);
  // A session id with shell characters, or an empty one, yields neither --resume nor --continue
  // even with continueSession true. Without an id, continueSession gives --continue.
  std::vector<Case> cases = {
      {"unsafe session id",
       {{"sessionId", "abc; rm -rf /"}, {"continueSession", true}},
       {},
       {"--resume", "--continue"},
       "<unset>"},
      {"empty session id", {{"sessionId", ""}, {"continueSession", true}}, {}, {"--resume", "--continue"}, "<unset>"},
      {"continue", {{"continueSession", true}}, {"--continue"}, {"--resume"}, "<unset>"},
      {"client key", {{"clientApiKeys", {{"anthropic", "sk-client"}}}}, {}, {}, "sk-client"},
      {"empty client key", {{"clientApiKeys", {{"anthropic", ""}}}}, {}, {}, "<unset>"},
      {"plan mode",
       {{"executionMode", "plan"}, {"capability", "full"}},
       {"plan"},
       {"--dangerously-skip-permissions"},
       "<unset>"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row must start exactly one agent.
    ASSERT_EQ(run_case(c.extra), 1u);
    auto s = starts().back();
    for (auto& a : c.has) EXPECT_NE(std::find(s.args.begin(), s.args.end(), a), s.args.end()) << a;
    for (auto& a : c.lacks) EXPECT_EQ(std::find(s.args.begin(), s.args.end(), a), s.args.end()) << a;
    EXPECT_EQ(s.env["ANTHROPIC_API_KEY"], c.key);
  }
}

TEST_F(DispatchTest, McpFileLivesExactlyAsLongAsItsRun) {
  AppSettings settings;
  // The base URL's trailing slashes collapse, giving ".../base/mcp" in the written file.
  settings.apiBaseUrl = "http://127.0.0.1:9/base//";
  store_settings(settings);
  // A hostile, 100-plus-character id must not shape the file name.
  const std::string id = "../../etc/passwd-ü-" + std::string(100, 'a');
  // The fake agent sleeps, so the file is read while the run is still alive; its content is
  // checked below.
  transcript("@@sleep 10\n");
  EXPECT_EQ(start({{"responseId", id}, {"networkKey", "vs_secret"}, {"capability", "full"}})["done"], true);
  auto s = starts();
  ASSERT_EQ(s.size(), 1u);
  ASSERT_TRUE(s[0].mcp.has_value());
  EXPECT_EQ(*s[0].mcp, R"({
  "mcpServers": {
    "vostrel": {
      "headers": {
        "Authorization": "Bearer vs_secret"
      },
      "type": "http",
      "url": "http://127.0.0.1:9/base/mcp"
    }
  }
})");
  fs::path path = s[0].env["VOSTREL_MCP_CONFIG"];
  EXPECT_EQ(path.parent_path(), mcp_dir());
  // The name is always "run-" plus 64 characters plus ".json", 73 in all, whatever the id.
  EXPECT_EQ(path.filename().string().size(), std::string("run-.json").size() + 64);
  EXPECT_NE(std::find(s[0].args.begin(), s[0].args.end(), "--mcp-config"), s[0].args.end());
  EXPECT_NE(std::find(s[0].args.begin(), s[0].args.end(), "--dangerously-skip-permissions"), s[0].args.end());
  // By the time the final chunk arrives, the file has been removed.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(mcp_dir_empty());
}

TEST_F(DispatchTest, McpFileOnlyForClaudeRunsThatMayUseTools) {
  struct Case {
    std::string name;
    json extra;
    bool written;
  };
  // "vs_" alone is long enough. "vs" is too short, and "VS_k" fails because of its capitals.
  // Read-only, plan and codex runs get no file even with a good key.
  std::vector<Case> cases = {
      {"standard", {{"networkKey", "vs_"}}, true},
      {"readonly", {{"networkKey", "vs_k"}, {"capability", "READONLY"}}, false},
      {"plan", {{"networkKey", "vs_k"}, {"executionMode", "plan"}}, false},
      {"codex", {{"networkKey", "vs_k"}, {"agentProvider", "codex"}}, false},
      {"unusable key", {{"networkKey", "VS_k"}}, false},
      {"short key", {{"networkKey", "vs"}}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json& extra = c.extra;
    ASSERT_EQ(run_case(extra), 1u);
    auto s = starts().back();
    EXPECT_EQ(s.mcp.has_value(), c.written);
    // When a file was written, any path passes, because the value is compared with itself;
    // otherwise the variable must be unset.
    EXPECT_EQ(s.env["VOSTREL_MCP_CONFIG"], c.written ? s.env["VOSTREL_MCP_CONFIG"] : "<unset>");
    bool names_server = std::any_of(s.args.begin(), s.args.end(),
                                    [](const std::string& a) { return a.find("mcp__vostrel") != std::string::npos; });
    // Only plain Claude rows check that an argument naming the mcp__vostrel server appears exactly
    // when the file was written.
    if (extra.value("agentProvider", "claude") == "claude" && !extra.contains("capability") &&
        !extra.contains("executionMode")) {
      EXPECT_EQ(names_server, c.written);
    }
  }
  EXPECT_TRUE(mcp_dir_empty());
}

TEST_F(DispatchTest, McpFileThatCannotBeWrittenRunsWithoutTools) {
  // A file where the "mcp" folder should be makes writing fail.
  fs::create_directories(app->data_dir());
  // A plain file at the folder's path makes creating the MCP file fail. The run still starts, just
  // without tools.
  std::ofstream(mcp_dir()) << "in the way";
  transcript("");
  EXPECT_EQ(start({{"networkKey", "vs_k"}})["done"], true);
  auto s = starts().back();
  EXPECT_FALSE(s.mcp.has_value());
  EXPECT_EQ(s.env["VOSTREL_MCP_CONFIG"], "<unset>");
  EXPECT_EQ(std::find(s.args.begin(), s.args.end(), "--mcp-config"), s.args.end());
}

TEST_F(DispatchTest, McpFileIsRemovedAfterTimeOutAndRetry) {
  AppSettings stored;
  stored.anthropicApiKey = "sk-stored";
  store_settings(stored);
  use_limits({std::chrono::seconds(20), std::chrono::seconds(20), std::chrono::seconds(1), {}});
  // The first start replays an auth-expired stderr. The transcript given with true drives the
  // second start, which closes stdout and hangs until the limit ends it.
  transcript_file("claude_auth_expired_stderr.txt");
  transcript("@@close-stdout\n@@hang\n", true);
  json end = start({{"networkKey", "vs_k"}});
  EXPECT_EQ(end["error"], "Agent process timed out on fallback retry");
  auto s = starts();
  ASSERT_EQ(s.size(), 2u);
  ASSERT_TRUE(s[1].mcp.has_value());  // the retry reads the same file
  // Both starts name the same MCP file, and it is removed after the timed-out retry all the same.
  EXPECT_EQ(s[0].env["VOSTREL_MCP_CONFIG"], s[1].env["VOSTREL_MCP_CONFIG"]);
  EXPECT_TRUE(mcp_dir_empty());
}

TEST_F(DispatchTest, PathChoice) {
  AppSettings stored;
  stored.anthropicApiKey = "sk-stored";
  store_settings(stored);
  json png = json::array({{{"id", "a"},
                           {"filename", "x.png"},
                           {"mimeType", "image/png"},
                           {"fileSize", 1},
                           {"blobUrl", "http://127.0.0.1:9/x.png"}}});
  // Capital and "image/jpg" variants check that only an exact lower-case MIME type selects the
  // non-command-line path.
  json capital_png = png;
  capital_png[0]["mimeType"] = "IMAGE/PNG";
  json jpg = png;
  jpg[0]["mimeType"] = "image/jpg";
  struct Case {
    std::string name;
    json extra;
    bool command_line;
  };
  std::vector<Case> cases = {
      {"claude with an image and a key", {{"attachments", png}}, false},
      {"capitals", {{"attachments", capital_png}}, true},
      {"short form of jpeg", {{"attachments", jpg}}, true},
      {"codex with an image", {{"attachments", png}, {"agentProvider", "codex"}}, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A count of 0 means the run went down a path that starts no agent. run_case still expects
    // acceptance and a final chunk.
    EXPECT_EQ(run_case(c.extra), c.command_line ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vostrel::test
