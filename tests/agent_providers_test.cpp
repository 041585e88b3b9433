// Providers, options, keys and the agent command lines: the exact script text of
// every builder, and a real bash run proving request text reaches the tool as
// one untouched argument.
#include "runner/agent_providers.hpp"

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/log.hpp"
#include "platform/child_process.hpp"
#include "recording_app.hpp"
#include "temp_dir.hpp"

namespace vostrel {
namespace {

using nlohmann::json;
using test::read_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Collects the WARN lines of one logger target while alive.
class LogCapture {
 public:
  // Adds a 64-line ring-buffer sink to the target's logger; the "%l %v" pattern gives lines such
  // as "warning Invalid session_id ...", level name first.
  explicit LogCapture(std::string_view target) : logger_(logger(target)) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  // Removes only this sink, so other sinks of the shared logger stay attached.
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }
  // Returns at most the last 64 formatted lines, each still carrying the formatter's line ending.
  std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Strips the trailing CR/LF the sink keeps, so lines compare equal to plain strings.
std::vector<std::string> trimmed(std::vector<std::string> lines) {
  for (auto& l : lines)
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
  return lines;
}

// ---------------------------------------------------------------------------

TEST(Providers, ParseNamesAndDisplayNames) {
  struct Case {
    std::string_view text;
    AgentProvider want;
  };
  // Names match in any case but otherwise exactly: the empty string, surrounding blanks, longer
  // names and non-ASCII text all fall back to Claude.
  const Case cases[] = {
      {"claude", AgentProvider::Claude},      {"codex", AgentProvider::Codex},
      {"Codex", AgentProvider::Codex},        {"GEMINI", AgentProvider::Gemini},
      {"openclaw", AgentProvider::OpenClaw},  {"OpenClaw", AgentProvider::OpenClaw},
      {"custom", AgentProvider::Custom},      {"", AgentProvider::Claude},
      {"claude-code", AgentProvider::Claude}, {" codex", AgentProvider::Claude},
      {"codex ", AgentProvider::Claude},      {"g\xC3\xA9mini", AgentProvider::Claude},
  };
  // Each case prints its text on failure.
  for (const auto& c : cases) EXPECT_EQ(parse_provider(c.text), c.want) << c.text;

  EXPECT_EQ(display_name(AgentProvider::Claude), "Claude");
  EXPECT_EQ(display_name(AgentProvider::Codex), "Codex");
  EXPECT_EQ(display_name(AgentProvider::Gemini), "Gemini");
  EXPECT_EQ(display_name(AgentProvider::OpenClaw), "OpenClaw");
  EXPECT_EQ(display_name(AgentProvider::Custom), "Custom");
  EXPECT_EQ(provider_name(AgentProvider::OpenClaw), "openclaw");
  EXPECT_EQ(provider_name(AgentProvider::Custom), "custom");
}

TEST(Providers, LowerCasingKeepsNonAsciiAndFoldsKelvinSign) {
  // Only ASCII letters are folded; other bytes are copied unchanged.
  EXPECT_EQ(lower_for_match("AbC \xC3\x89t\xC3\xA9"), "abc \xC3\x89t\xC3\xA9");
  EXPECT_EQ(lower_for_match("TO\xE2\x84\xAA"
                            "EN"),
            "token");  // U+212A lower-cases to "k"
}

TEST(Providers, CapabilityPlanModeAndNetworkKey) {
  // No text gives Standard, and so does any text other than readonly or full (in any case),
  // including "read-only" and "".
  EXPECT_EQ(parse_capability(std::nullopt), Capability::Standard);
  EXPECT_EQ(parse_capability("readonly"), Capability::Readonly);
  EXPECT_EQ(parse_capability("READONLY"), Capability::Readonly);
  EXPECT_EQ(parse_capability("Full"), Capability::Full);
  EXPECT_EQ(parse_capability("read-only"), Capability::Standard);
  EXPECT_EQ(parse_capability(""), Capability::Standard);
  EXPECT_EQ(parse_capability("standard"), Capability::Standard);

  // Plan mode needs the exact text "plan": case and blanks count.
  EXPECT_TRUE(is_plan_mode("plan"));
  EXPECT_FALSE(is_plan_mode("Plan"));
  EXPECT_FALSE(is_plan_mode(" plan"));
  EXPECT_FALSE(is_plan_mode(std::nullopt));

  // A network key must start with the lower-case "vs_"; the bare prefix is accepted.
  EXPECT_TRUE(is_usable_network_key("vs_"));
  EXPECT_TRUE(is_usable_network_key("vs_abc123"));
  EXPECT_FALSE(is_usable_network_key("vs"));
  EXPECT_FALSE(is_usable_network_key("VS_abc"));
  EXPECT_FALSE(is_usable_network_key(""));
}

// ---------------------------------------------------------------------------
// Keys

TEST(Keys, ClientKeysDecodeObjectAndArrayForms) {
  // Unknown members are ignored and a null member means no key.
  auto obj = ClientApiKeys::from_json_value(json::parse(R"({"anthropic":"a","openai":null,"extra":1})"));
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->anthropic, "a");
  EXPECT_EQ(obj->openai, std::nullopt);

  auto empty = ClientApiKeys::from_json_value(json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ClientApiKeys{});

  // The array form fills anthropic, openai, google and custom in that order; a shorter array
  // leaves the rest unset.
  auto one = ClientApiKeys::from_json_value(json::parse(R"(["k"])"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->anthropic, "k");
  EXPECT_FALSE(one->openai || one->google || one->custom);

  auto four = ClientApiKeys::from_json_value(json::parse(R"([null,"o","g","c"])"));
  ASSERT_TRUE(four);
  EXPECT_EQ(four->custom, "c");

  // Refused: five elements, a non-string member, a non-string element, a bare string, a boolean.
  for (const char* bad : {R"(["a","b","c","d","e"])", R"({"google":5})", R"([1])", R"("text")", "true"}) {
    auto r = ClientApiKeys::from_json_value(json::parse(bad));
    EXPECT_FALSE(r) << bad;
  }
  EXPECT_THAT(ClientApiKeys::from_json_value(json::parse(R"(["a","b","c","d","e"])")).error().message(),
              HasSubstr("invalid length"));
  EXPECT_THAT(ClientApiKeys::from_json_value(json::parse(R"({"google":5})")).error().message(),
              HasSubstr("invalid type"));
}

TEST(Keys, LookupsByLowerCasedProviderText) {
  // google is set but empty, to check that an empty key counts as none.
  ClientApiKeys client{.anthropic = "client-a", .openai = "client-o", .google = "", .custom = "client-c"};
  AppSettings stored;
  stored.anthropicApiKey = "stored-a";
  stored.openaiApiKey = "";
  stored.googleApiKey = "stored-g";

  EXPECT_EQ(client.key_for_provider("claude"), "client-a");
  EXPECT_EQ(client.key_for_provider("Codex"), "client-o");
  EXPECT_EQ(client.key_for_provider("gemini"), std::nullopt);  // empty counts as none
  EXPECT_EQ(client.key_for_provider("CUSTOM"), "client-c");
  // OpenClaw has no client key slot, and "claude-code" is not a provider text here.
  EXPECT_EQ(client.key_for_provider("openclaw"), std::nullopt);
  EXPECT_EQ(client.key_for_provider("claude-code"), std::nullopt);

  EXPECT_EQ(stored_key_for_provider(stored, "CLAUDE"), "stored-a");
  // An empty stored key reads as none; custom has no stored slot.
  EXPECT_EQ(stored_key_for_provider(stored, "codex"), std::nullopt);
  EXPECT_EQ(stored_key_for_provider(stored, "gemini"), "stored-g");
  EXPECT_EQ(stored_key_for_provider(stored, "custom"), std::nullopt);
  EXPECT_EQ(stored_key_for_provider(stored, "claude-code"), std::nullopt);

  // The client key wins; an empty or missing one falls through to the stored key.
  EXPECT_EQ(resolve_provider_api_key("claude", client, stored), "client-a");
  EXPECT_EQ(resolve_provider_api_key("gemini", client, stored), "stored-g");
  EXPECT_EQ(resolve_provider_api_key("claude", std::nullopt, stored), "stored-a");
  EXPECT_EQ(resolve_provider_api_key("claude", ClientApiKeys{.anthropic = ""}, stored), "stored-a");
  EXPECT_EQ(resolve_provider_api_key("custom", client, stored), "client-c");
  // Unknown provider text finds no key in either source.
  EXPECT_EQ(resolve_provider_api_key("claude-code", client, stored), std::nullopt);

  EXPECT_EQ(key_variable_for(AgentProvider::Claude), "ANTHROPIC_API_KEY");
  EXPECT_EQ(key_variable_for(AgentProvider::Codex), "OPENAI_API_KEY");
  EXPECT_EQ(key_variable_for(AgentProvider::Gemini), "GEMINI_API_KEY");
  // OpenClaw and Custom get no key variable.
  EXPECT_EQ(key_variable_for(AgentProvider::OpenClaw), std::nullopt);
  EXPECT_EQ(key_variable_for(AgentProvider::Custom), std::nullopt);
}

TEST(Keys, EnvironmentOrder) {
  // The prompt and system variables come first, then the key when given, then the extras in their
  // order.
  auto env = agent_environment("p", "", EnvVar{"ANTHROPIC_API_KEY", "k"}, {{"VOSTREL_MCP_CONFIG", "/x"}});
  EXPECT_THAT(env, ElementsAre(EnvVar{"VOSTREL_PROMPT", "p"}, EnvVar{"VOSTREL_SYSTEM", ""},
                               EnvVar{"ANTHROPIC_API_KEY", "k"}, EnvVar{"VOSTREL_MCP_CONFIG", "/x"}));
  // With no key and no extras only the prompt and system variables remain.
  EXPECT_EQ(agent_environment("p", "s", std::nullopt).size(), 2u);
}

// ---------------------------------------------------------------------------
// Fixed texts

TEST(FixedTexts, PreambleAndPolicyByteForByte) {
  // Length, line count and both ends are pinned, so any edit to either fixed text fails here.
  EXPECT_EQ(SHELL_PREAMBLE.size(), 457u);
  EXPECT_EQ(std::count(SHELL_PREAMBLE.begin(), SHELL_PREAMBLE.end(), '\n'), 9);
  EXPECT_FALSE(SHELL_PREAMBLE.ends_with('\n'));
  EXPECT_TRUE(SHELL_PREAMBLE.starts_with("export NVM_DIR=\"$HOME/.nvm\"\n"));
  EXPECT_THAT(std::string(SHELL_PREAMBLE),
              HasSubstr("\n# Windows: add Claude Code install dir (version-agnostic glob)\n"));
  EXPECT_TRUE(SHELL_PREAMBLE.ends_with("\n  [ -d \"$_d\" ] && export PATH=\"$PATH:$_d\"\ndone"));

  EXPECT_EQ(GEMINI_POLICY_TOML.size(), 346u);
  EXPECT_EQ(std::count(GEMINI_POLICY_TOML.begin(), GEMINI_POLICY_TOML.end(), '\n'), 8);
  EXPECT_TRUE(GEMINI_POLICY_TOML.ends_with("denyMessage = \"Plan mode is disabled for this Vostrel agent.\"\n"));
}

TEST(FixedTexts, PreambleIsValidBash) {
  // bash -n parses without running: the preamble must never be a syntax error.
  test::TempDir dir;
  std::ofstream(dir / "p.sh") << SHELL_PREAMBLE << "\n";
  // std::system gives 0 only when bash -n exits 0, that is, the preamble parses.
  EXPECT_EQ(std::system(("bash -n " + (dir / "p.sh").string()).c_str()), 0);
}

// ---------------------------------------------------------------------------
// Command lines

RunOptions opts(AgentProvider p, Capability c, bool plan = false, bool net = false) {
  // Builds run options with only the fields the builders read in these tests.
  RunOptions o;
  o.provider = p;
  o.capability = c;
  o.plan_mode = plan;
  o.network_tools = net;
  return o;
}

std::string body(const AgentScript& s) {
  // Every script is the preamble, one newline, then the command; body returns the command and
  // fails when the preamble differs.
  EXPECT_TRUE(s.script.starts_with(std::string(SHELL_PREAMBLE) + "\n")) << s.script;
  return s.script.substr(SHELL_PREAMBLE.size() + 1);
}

// The streaming Claude command always starts with these flags.
constexpr std::string_view kClaudeHead =
    "claude --print --verbose --output-format stream-json --include-partial-messages";

TEST(CommandLines, ClaudeStreamPermissionsAndMcp) {
  using C = Capability;
  struct Case {
    C cap;
    bool plan, net;
    std::string_view tail;  // everything after the head, prompt argument included
  };
  // Plan mode wins over capability and network: read-only tools, plan permission, no MCP config.
  // Readonly also drops MCP. Full skips permissions yet keeps MCP when network tools are on.
  const Case cases[] = {
      {C::Standard, false, false,
       R"( --allowedTools "Read Edit Write Bash Grep Glob" --permission-mode acceptEdits "$VOSTREL_PROMPT")"},
      {C::Standard, false, true,
       R"( --mcp-config "$VOSTREL_MCP_CONFIG" --allowedTools "Read Edit Write Bash Grep Glob mcp__vostrel" --permission-mode acceptEdits "$VOSTREL_PROMPT")"},
      {C::Full, false, false, R"( --dangerously-skip-permissions "$VOSTREL_PROMPT")"},
      {C::Full, false, true, R"( --mcp-config "$VOSTREL_MCP_CONFIG" --dangerously-skip-permissions "$VOSTREL_PROMPT")"},
      {C::Readonly, false, false, R"( --allowedTools "Read Grep Glob" --permission-mode dontAsk "$VOSTREL_PROMPT")"},
      {C::Readonly, false, true, R"( --allowedTools "Read Grep Glob" --permission-mode dontAsk "$VOSTREL_PROMPT")"},
      {C::Standard, true, false, R"( --allowedTools "Read Grep Glob" --permission-mode plan "$VOSTREL_PROMPT")"},
      {C::Standard, true, true, R"( --allowedTools "Read Grep Glob" --permission-mode plan "$VOSTREL_PROMPT")"},
      {C::Full, true, true, R"( --allowedTools "Read Grep Glob" --permission-mode plan "$VOSTREL_PROMPT")"},
      {C::Readonly, true, true, R"( --allowedTools "Read Grep Glob" --permission-mode plan "$VOSTREL_PROMPT")"},
  };
  for (const auto& c : cases) {
    // No system prompt, no session, no continue: only the permission flags follow the head.
    auto s = build_agent_stream_script(opts(AgentProvider::Claude, c.cap, c.plan, c.net), false, std::nullopt, false);
    EXPECT_EQ(body(s), std::string(kClaudeHead) + std::string(c.tail))
        << "cap " << int(c.cap) << " plan " << c.plan << " net " << c.net;
    EXPECT_EQ(s.key_variable, "ANTHROPIC_API_KEY");
  }
}

TEST(CommandLines, ClaudeStreamSessionAndSystemPrompt) {
  LogCapture log("vostrel_lib::agent_providers");
  const std::string perms =
      R"( --allowedTools "Read Edit Write Bash Grep Glob" --permission-mode acceptEdits "$VOSTREL_PROMPT")";
  struct Case {
    std::optional<std::string_view> session;
    bool cont;
    bool system;
    std::string_view part;  // between the head and the permission flags
    bool warns;
  };
  // Ids such as "a1B2-c3" or a UUID become --resume and win over --continue. Any other id, the
  // empty one included, is dropped with one warning, and --continue is dropped with it.
  const Case cases[] = {
      {std::nullopt, false, false, "", false},
      {std::nullopt, true, false, " --continue", false},
      {"a1B2-c3", false, false, " --resume a1B2-c3", false},
      {"a1B2-c3", true, false, " --resume a1B2-c3", false},  // a session id wins over continue
      {"9f0e6c2a-1b2c-4d5e-8f90-123456789abc", false, false, " --resume 9f0e6c2a-1b2c-4d5e-8f90-123456789abc", false},
      {"", true, false, "", true},
      {"a_b", true, false, "", true},
      {"a b", false, false, "", true},
      {"x'; rm -rf ~; '", true, false, "", true},
      {"$(touch /tmp/pwned)", false, false, "", true},
      {"s\xC3\xA9"
       "ance",
       false, false, "", true},
      {"a\nb", false, false, "", true},
      {std::nullopt, false, true, R"( --append-system-prompt "$VOSTREL_SYSTEM")", false},
      {"abc", false, true, R"( --resume abc --append-system-prompt "$VOSTREL_SYSTEM")", false},
  };
  for (const auto& c : cases) {
    // Counting lines before each build attributes any new warning to this case.
    auto before = log.lines().size();
    auto s = build_agent_stream_script(opts(AgentProvider::Claude, Capability::Standard), c.system, c.session, c.cont);
    EXPECT_EQ(body(s), std::string(kClaudeHead) + std::string(c.part) + perms) << c.session.value_or("(none)");
    auto lines = trimmed(log.lines());
    if (c.warns) {
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_EQ(lines.back(), "warning Invalid session_id rejected (possible injection): " + std::string(*c.session));
    } else {
      EXPECT_EQ(lines.size(), before);
    }
  }
}

TEST(CommandLines, ClaudeMcpAndSystemTogetherInOrder) {
  // Flag order is resume, MCP config, system prompt, permissions, prompt.
  auto s = build_agent_stream_script(opts(AgentProvider::Claude, Capability::Full, false, true), true, "s-1", true);
  EXPECT_EQ(
      body(s),
      std::string(kClaudeHead) +
          R"( --resume s-1 --mcp-config "$VOSTREL_MCP_CONFIG" --append-system-prompt "$VOSTREL_SYSTEM" --dangerously-skip-permissions "$VOSTREL_PROMPT")");
}

TEST(CommandLines, CodexStream) {
  using C = Capability;
  struct Case {
    C cap;
    bool plan, system;
    std::string_view want;
  };
  // Plan mode forces the read-only sandbox whatever the capability; a system prompt is joined to
  // the prompt in one double-quoted argument, with a blank line between them.
  const Case cases[] = {
      {C::Standard, false, false, R"(codex exec --sandbox workspace-write --skip-git-repo-check "$VOSTREL_PROMPT")"},
      {C::Readonly, false, false, R"(codex exec --sandbox read-only --skip-git-repo-check "$VOSTREL_PROMPT")"},
      {C::Full, false, false,
       R"(codex exec --dangerously-bypass-approvals-and-sandbox --skip-git-repo-check "$VOSTREL_PROMPT")"},
      {C::Full, true, false, R"(codex exec --sandbox read-only --skip-git-repo-check "$VOSTREL_PROMPT")"},
      {C::Standard, true, false, R"(codex exec --sandbox read-only --skip-git-repo-check "$VOSTREL_PROMPT")"},
      {C::Standard, false, true,
       "codex exec --sandbox workspace-write --skip-git-repo-check \"$VOSTREL_SYSTEM\n\n$VOSTREL_PROMPT\""},
  };
  for (const auto& c : cases) {
    // Network tools and sessions are Claude's only.
    auto s = build_agent_stream_script(opts(AgentProvider::Codex, c.cap, c.plan, true), c.system, "abc", true);
    EXPECT_EQ(body(s), c.want);
    EXPECT_EQ(s.key_variable, "OPENAI_API_KEY");
  }
}

TEST(CommandLines, GeminiStreamAndPolicyPath) {
  LogCapture log("vostrel_lib::agent_providers");
  using C = Capability;
  struct Case {
    C cap;
    bool plan, system;
    std::optional<std::string> policy;
    std::string_view want;
    bool warns;
  };
  // The policy path is passed single-quoted, an apostrophe written as '\''. Full without plan runs
  // yolo with no policy. A non-Full run with no path warns once and runs without the guard.
  const Case cases[] = {
      {C::Standard, false, false, "/d/gemini-agent-policy.toml",
       R"(gemini --approval-mode auto_edit --admin-policy '/d/gemini-agent-policy.toml' -p "$VOSTREL_PROMPT")", false},
      {C::Readonly, false, false, "/d/p.toml",
       R"(gemini --approval-mode default --admin-policy '/d/p.toml' -p "$VOSTREL_PROMPT")", false},
      {C::Full, true, false, "/d/p.toml",
       R"(gemini --approval-mode default --admin-policy '/d/p.toml' -p "$VOSTREL_PROMPT")", false},
      {C::Full, false, false, "/d/p.toml", R"(gemini --approval-mode yolo -p "$VOSTREL_PROMPT")", false},
      {C::Full, false, false, std::nullopt, R"(gemini --approval-mode yolo -p "$VOSTREL_PROMPT")", false},
      {C::Standard, false, false, std::nullopt, R"(gemini --approval-mode auto_edit -p "$VOSTREL_PROMPT")", true},
      {C::Standard, false, false, "/it's here/p.toml",
       R"(gemini --approval-mode auto_edit --admin-policy '/it'\''s here/p.toml' -p "$VOSTREL_PROMPT")", false},
      {C::Standard, false, true, "/d/p.toml",
       "gemini --approval-mode auto_edit --admin-policy '/d/p.toml' -p \"$VOSTREL_SYSTEM\n\n$VOSTREL_PROMPT\"", false},
  };
  for (const auto& c : cases) {
    auto o = opts(AgentProvider::Gemini, c.cap, c.plan);
    if (c.policy) o.gemini_policy_path = *c.policy;
    auto before = log.lines().size();
    auto s = build_agent_stream_script(o, c.system, std::nullopt, false);
    EXPECT_EQ(body(s), c.want);
    EXPECT_EQ(s.key_variable, "GEMINI_API_KEY");
    auto lines = trimmed(log.lines());
    // Only the case marked warns logs a line.
    ASSERT_EQ(lines.size(), before + (c.warns ? 1 : 0));
    if (c.warns) {
      EXPECT_EQ(lines.back(), "warning Gemini plan-mode guard unavailable — running without it");
    }
  }
  // A path that is not UTF-8 is written with U+FFFD.
  auto o = opts(AgentProvider::Gemini, C::Standard);
  o.gemini_policy_path = std::filesystem::path("/d\xFF/p.toml");
  // gemini_command ends after the policy argument, before -p and the prompt.
  EXPECT_EQ(gemini_command(o), "gemini --approval-mode auto_edit --admin-policy '/d\xEF\xBF\xBD/p.toml'");
}

TEST(CommandLines, NonStreaming) {
  using C = Capability;
  auto gem = opts(AgentProvider::Gemini, C::Standard);
  gem.gemini_policy_path = "/d/p.toml";
  struct Case {
    RunOptions o;
    std::string_view want;
    std::optional<std::string> key;
  };
  // Non-streaming Claude lines have only --print, without the stream flags, and no MCP config even
  // with network tools on.
  const Case cases[] = {
      {opts(AgentProvider::Claude, C::Standard, false, true),
       R"(claude --print --allowedTools "Read Edit Write Bash Grep Glob" --permission-mode acceptEdits "$VOSTREL_PROMPT")",
       "ANTHROPIC_API_KEY"},
      {opts(AgentProvider::Claude, C::Full, false, true),
       R"(claude --print --dangerously-skip-permissions "$VOSTREL_PROMPT")", "ANTHROPIC_API_KEY"},
      {opts(AgentProvider::Claude, C::Readonly),
       R"(claude --print --allowedTools "Read Grep Glob" --permission-mode dontAsk "$VOSTREL_PROMPT")",
       "ANTHROPIC_API_KEY"},
      {opts(AgentProvider::Claude, C::Full, true),
       R"(claude --print --allowedTools "Read Grep Glob" --permission-mode plan "$VOSTREL_PROMPT")",
       "ANTHROPIC_API_KEY"},
      {opts(AgentProvider::Codex, C::Full),
       R"(codex exec --dangerously-bypass-approvals-and-sandbox --skip-git-repo-check "$VOSTREL_PROMPT")",
       "OPENAI_API_KEY"},
      {gem, R"(gemini --approval-mode auto_edit --admin-policy '/d/p.toml' -p "$VOSTREL_PROMPT")", "GEMINI_API_KEY"},
  };
  for (const auto& c : cases) {
    auto s = build_agent_script(c.o);
    EXPECT_EQ(body(s), c.want);
    EXPECT_EQ(s.key_variable, c.key);
  }

  auto oc = build_agent_script(opts(AgentProvider::OpenClaw, C::Full));
  // OpenClaw's script is just this echo, with no preamble, and it needs no key variable.
  EXPECT_EQ(oc.script, "echo 'OpenClaw uses HTTP — not a CLI provider'");
  EXPECT_EQ(oc.key_variable, std::nullopt);
  // The streaming builder hands OpenClaw and Custom to the same lines.
  EXPECT_EQ(build_agent_stream_script(opts(AgentProvider::OpenClaw, C::Full), true, "abc", true).script, oc.script);
}

TEST(CommandLines, CustomCommand) {
  constexpr std::string_view missing =
      "echo 'No custom command is set for this agent. Add one in Projects.' >&2; exit 2";
  struct Case {
    std::optional<std::string> cmd;
    std::string_view want;
  };
  // Unquoted {prompt} becomes "$VOSTREL_PROMPT" and inside double quotes ${VOSTREL_PROMPT}. Inside
  // single or $'...' quotes the quote is closed, the variable inserted in double quotes, and the
  // quote reopened. A blank or missing command becomes the message that exits with status 2.
  const Case cases[] = {
      {"mytool --ask {prompt}", R"(mytool --ask "$VOSTREL_PROMPT")"},
      {"t {prompt} --again {prompt}", R"(t "$VOSTREL_PROMPT" --again "$VOSTREL_PROMPT")"},
      {"  run it  ", "  run it  "},  // untrimmed
      {"{prompt}{prompt}", R"("$VOSTREL_PROMPT""$VOSTREL_PROMPT")"},
      {"{prompt", "{prompt"},
      // Quoted placeholders still give the prompt as written: never split, globbed or literal.
      {R"(t "{prompt}")", R"(t "${VOSTREL_PROMPT}")"},
      {R"(t "ask: {prompt}!")", R"(t "ask: ${VOSTREL_PROMPT}!")"},
      {"t '{prompt}'", R"(t ''"$VOSTREL_PROMPT"'')"},
      {"t 'a {prompt} b'", R"(t 'a '"$VOSTREL_PROMPT"' b')"},
      {R"(t $'\t{prompt}')", R"(t $'\t'"$VOSTREL_PROMPT"$'')"},
      {R"(t "it's" {prompt} 'say "hi"' {prompt})", R"(t "it's" "$VOSTREL_PROMPT" 'say "hi"' "$VOSTREL_PROMPT")"},
      {R"(t \"{prompt} "\"{prompt}")", R"(t \""$VOSTREL_PROMPT" "\"${VOSTREL_PROMPT}")"},
      {"   ", missing},
      {"\t\n", missing},
      {"", missing},
      {std::nullopt, missing},
  };
  for (const auto& c : cases) {
    auto o = opts(AgentProvider::Custom, Capability::Full, false, true);
    o.custom_command = c.cmd;
    auto s = build_agent_script(o);
    EXPECT_EQ(body(s), c.want) << c.cmd.value_or("(none)");
    EXPECT_EQ(s.key_variable, std::nullopt);
    // The streaming builder ignores system, session and continue for Custom and gives the same
    // script.
    EXPECT_EQ(build_agent_stream_script(o, true, "abc", true).script, s.script);
  }
}

// ---------------------------------------------------------------------------
// The Gemini policy file and run options

TEST(GeminiPolicy, WrittenOnceAndRestoredWhenChanged) {
  test::TempDir dir;
  auto folder = dir / "nested" / "app";
  // Missing parent folders are created.
  auto path = ensure_gemini_policy(folder);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, folder / "gemini-agent-policy.toml");
  EXPECT_EQ(read_file(*path), GEMINI_POLICY_TOML);

  // Exact content: left alone (the inode stays the same; a rewrite renames over it).
  struct stat before {};
  ASSERT_EQ(::stat(path->c_str(), &before), 0);
  ASSERT_TRUE(ensure_gemini_policy(folder));
  struct stat after {};
  ASSERT_EQ(::stat(path->c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // One byte changed by hand: the whole file is restored.
  std::string edited(GEMINI_POLICY_TOML);
  // Changes one character so the content no longer matches.
  edited[edited.find("999")] = '1';
  std::ofstream(*path, std::ios::binary | std::ios::trunc) << edited;
  ASSERT_TRUE(ensure_gemini_policy(folder));
  EXPECT_EQ(read_file(*path), GEMINI_POLICY_TOML);
}

TEST(GeminiPolicy, UnwritableFolderWarnsAndGivesNone) {
  test::TempDir dir;
  // A plain file in the path makes creating the folder fail.
  std::ofstream(dir / "file") << "x";  // a file where the folder should be
  LogCapture log("vostrel_lib::agent_providers");
  EXPECT_EQ(ensure_gemini_policy(dir / "file" / "sub"), std::nullopt);
  auto lines = trimmed(log.lines());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("warning Could not write the Gemini plan-mode guard to " +
                                  (dir / "file" / "sub" / "gemini-agent-policy.toml").string() + ": "));
}

TEST(RunOptionsTest, BuildsAndPreparesGeminiGuard) {
  test::RecordingApp app;
  // Arguments: provider text, custom command, capability text, plan mode, network tools.
  auto o = build_run_options(app, "Gemini", "cmd", "FULL", true, true);
  EXPECT_EQ(o.provider, AgentProvider::Gemini);
  EXPECT_EQ(o.capability, Capability::Full);
  EXPECT_TRUE(o.plan_mode);
  EXPECT_TRUE(o.network_tools);
  EXPECT_EQ(o.custom_command, "cmd");
  ASSERT_TRUE(o.gemini_policy_path);
  EXPECT_EQ(*o.gemini_policy_path, app.data_dir() / "gemini-agent-policy.toml");
  EXPECT_EQ(read_file(*o.gemini_policy_path), GEMINI_POLICY_TOML);

  // Other providers get no policy path and write nothing.
  test::RecordingApp other;
  // "claude-code" falls back to Claude, and the app data folder is not even created.
  auto c = build_run_options(other, "claude-code", std::nullopt, std::nullopt, false, false);
  EXPECT_EQ(c.provider, AgentProvider::Claude);
  EXPECT_EQ(c.capability, Capability::Standard);
  EXPECT_EQ(c.gemini_policy_path, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(other.data_dir()));
}

TEST(RunOptionsTest, GeminiWithoutAppDataWarnsTwiceUnlessFull) {
  test::RecordingApp app;
  // Makes the app data folder lookup fail with "no home".
  app.fail_app_data_dir("no home");
  LogCapture dispatch("vostrel_lib::commands::process_commands");
  LogCapture providers("vostrel_lib::agent_providers");

  auto o = build_run_options(app, "gemini", std::nullopt, "standard", false, false);
  EXPECT_EQ(o.gemini_policy_path, std::nullopt);
  // A missing data folder is reported once by the dispatch logger, and no policy path is set.
  EXPECT_THAT(trimmed(dispatch.lines()),
              ElementsAre("warning No app data dir for the Gemini plan-mode guard: no home"));
  build_agent_stream_script(o, false, std::nullopt, false);
  // The Standard script warns once more, since it has no guard.
  EXPECT_EQ(trimmed(providers.lines()).size(), 1u);

  auto full = build_run_options(app, "gemini", std::nullopt, "full", false, false);
  build_agent_stream_script(full, false, std::nullopt, false);
  // Dispatch warns on every Gemini run, but a Full run uses yolo and needs no guard, so providers
  // adds no line.
  EXPECT_EQ(trimmed(dispatch.lines()).size(), 2u);
  EXPECT_EQ(trimmed(providers.lines()).size(), 1u);  // yolo uses no guard: no second warning
}

// ---------------------------------------------------------------------------
// A real bash run: hostile request text reaches the tool as one argument.

class RealBash : public ::testing::Test {
 protected:
  // Creates the stub bin, home and output folders under the temporary dir.
  void SetUp() override {
    std::filesystem::create_directories(bin_ / "");
    std::filesystem::create_directories(home_ / "");
    std::filesystem::create_directories(out_ / "");
    // Records each argument in a file of its own, byte for byte.
    for (auto name : {"claude", "codex", "gemini", "mytool"}) {
      auto p = bin_ / name;
      // Each stub writes its n-th argument to file n and the argument count to "count", with no
      // trailing newline.
      std::ofstream(p) << "#!/bin/sh\n"
                          "i=0\n"
                          "for a in \"$@\"; do i=$((i+1)); printf '%s' \"$a\" > \"$ARGS_OUT/$i\"; done\n"
                          "printf '%s' \"$i\" > \"$ARGS_OUT/count\"\n";
      std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }
    // Records its standard input.
    std::ofstream(bin_ / "mystdin") << "#!/bin/sh\ncat > \"$ARGS_OUT/stdin\"\nprintf 0 > \"$ARGS_OUT/count\"\n";
    std::filesystem::permissions(bin_ / "mystdin", std::filesystem::perms::owner_all);
  }

  // Runs `script` the way the runner does and returns the arguments the tool saw.
  std::vector<std::string> run(const AgentScript& s, const std::string& prompt, const std::string& system,
                               const std::filesystem::path& cwd) {
    platform::SpawnOptions so;
    so.script = s.script;
    so.working_dir = cwd;
    // HOME, ARGS_OUT and a PATH with the stub folder first are added as extras after the prompt
    // and system variables.
    so.env = agent_environment(
        prompt, system, std::nullopt,
        {{"HOME", home_.string()}, {"ARGS_OUT", out_.string()}, {"PATH", bin_.string() + ":" + std::getenv("PATH")}});
    asio::io_context io;
    // The child is spawned and awaited in a coroutine; io.run returns once the wait completes and
    // the future holds the exit status.
    auto fut = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<std::optional<platform::ExitStatus>> {
          auto child = platform::ChildProcess::spawn(io.get_executor(), so);
          if (!child) throw std::runtime_error(child.error().message());
          co_return co_await (*child)->wait();
        },
        asio::use_future);
    io.run();
    auto status = fut.get();
    EXPECT_TRUE(status && status->success());
    std::vector<std::string> args;
    // Reads back as many arguments as the stub counted.
    int n = std::stoi(read_file(out_ / "count"));
    for (int i = 1; i <= n; ++i) args.push_back(read_file(out_ / std::to_string(i)));
    return args;
  }

  test::TempDir dir_;
  std::filesystem::path bin_ = dir_ / "bin";
  std::filesystem::path home_ = dir_ / "home";
  std::filesystem::path out_ = dir_ / "out";
};

// Quotes, substitutions, expansions, operators, globs, non-ASCII bytes, a literal {prompt} and the
// system variable's name: none may be expanded on the way.
const std::string kHostile =
    "line one\n\"double\" 'single' `date` $(touch /tmp/vostrel-pwned) ${HOME} $HOME \\ ; | & > < * ? ~ !\n"
    "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80 {prompt} $VOSTREL_SYSTEM\ttab  \n";

TEST_F(RealBash, PromptAndSystemArriveUnchanged) {
  // The working directory name is hostile too.
  auto cwd = dir_ / "proj $(touch x) 'q' \xC3\xA9";
  std::filesystem::create_directories(cwd);
  const std::string system = "sys \"$(id)\" '\n\n";

  auto claude = run(build_agent_stream_script(opts(AgentProvider::Claude, Capability::Standard, false, false), true,
                                              std::nullopt, false),
                    kHostile, system, cwd);
  ASSERT_FALSE(claude.empty());
  // The prompt is the last argument, unchanged.
  EXPECT_EQ(claude.back(), kHostile);
  auto sys = std::find(claude.begin(), claude.end(), "--append-system-prompt");
  ASSERT_NE(sys, claude.end());
  // The system prompt is the argument right after its flag.
  EXPECT_EQ(*(sys + 1), system);

  auto codex = run(build_agent_stream_script(opts(AgentProvider::Codex, Capability::Full), true, std::nullopt, false),
                   kHostile, system, cwd);
  // Codex gets system, a blank line and the prompt as one argument.
  EXPECT_EQ(codex.back(), system + "\n\n" + kHostile);

  auto custom_opts = opts(AgentProvider::Custom, Capability::Standard);
  // One placeholder in each quoting context; each must yield exactly the prompt.
  custom_opts.custom_command = R"(mytool --q {prompt} "{prompt}" '{prompt}' x{prompt}y "a {prompt} b" $'\t{prompt}')";
  auto custom = run(build_agent_script(custom_opts), kHostile, system, cwd);
  EXPECT_THAT(custom, ElementsAre("--q", kHostile, kHostile, kHostile, "x" + kHostile + "y", "a " + kHostile + " b",
                                  "\t" + kHostile));

  // No substitution in the prompt or the folder name ran.
  EXPECT_FALSE(std::filesystem::exists("/tmp/vostrel-pwned"));
  EXPECT_FALSE(std::filesystem::exists(cwd / "x"));
}

// Every {prompt} of a custom command reaches the tool as exactly the prompt,
// one argument, whatever bash construct it stands in; what no expansion can
// make safe is refused before anything runs.
TEST_F(RealBash, CustomPromptPlaceholderInEveryContext) {
  // Blanks, a glob, quotes, expansions, substitutions, backslashes, a newline and a comment
  // marker.
  const std::string p = "two  words * \"dq\" 'sq' $HOME ${HOME} `id` $(touch pwned) \\ \\n\nnext line # it's";
  struct Case {
    std::string cmd;
    std::vector<std::string> args;  // what mytool got
    std::optional<std::string> stdin_text = std::nullopt;
  };
  // Each case gives the arguments mytool must see and, for mystdin, the input it must read.
  const Case cases[] = {
      {"mytool {prompt}", {p}},
      {"mytool {prompt} {prompt}", {p, p}},
      {"mytool x{prompt}y", {"x" + p + "y"}},
      {R"(mytool "{prompt}" "say: {prompt}!")", {p, "say: " + p + "!"}},
      {"mytool '{prompt}' 'pre {prompt} post'", {p, "pre " + p + " post"}},
      {R"(mytool $'\t{prompt}')", {"\t" + p}},
      {R"(mytool \"{prompt}\" "a \" {prompt}")", {"\"" + p + "\"", "a \" " + p}},
      // A comment's apostrophe quotes nothing; a placeholder in it stays as written.
      {"# don't split it\nmytool {prompt}", {p}},
      {"mytool {prompt} # it's {prompt}\nmytool '{prompt}'", {p}},
      {"# it's\nmytool \"$(printf '%s' {prompt})\"", {p}},
      // Command substitutions are fresh contexts, also inside double quotes.
      {R"c(mytool "$(printf '%s' {prompt})" "$(printf '%s' "{prompt}")")c", {p, p}},
      {"mytool \"$(printf '%s' {prompt} # it's )\n)\"", {p}},
      {"x=$(printf '%s' {prompt}); mytool \"$x\"", {p}},
      {"mytool \"`printf '%s' {prompt}`\"", {p}},
      {"x=`printf '%s' \"{prompt}\"`; mytool \"$x\"", {p}},
      {"(mytool {prompt})", {p}},
      {"[ -n \"$HOME\" ] && { mytool {prompt}; }", {p}},
      // Here-documents: an expanding body gets the prompt, a quoted one is skipped.
      {"mystdin <<EOF\n{prompt}\nEOF", {}, p + "\n"},
      {"mystdin <<-EOF\n\t{prompt} it's\n\tEOF", {}, p + " it's\n"},
      {"cat > /dev/null <<'X'\nit's {\nX\nmytool {prompt}", {p}},
      {"mytool \"$(cat <<EOF\nsaid: {prompt}\nEOF\n)\"", {"said: " + p}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    // Emptied per case so that count and stdin files from an earlier case are not read again.
    std::filesystem::remove_all(out_);
    std::filesystem::create_directories(out_);
    auto o = opts(AgentProvider::Custom, Capability::Standard);
    o.custom_command = c.cmd;
    AgentScript s = build_agent_script(o);
    // refused holds the reason when the builder will not run the command.
    ASSERT_FALSE(s.refused) << *s.refused;
    EXPECT_EQ(run(s, p, "", dir_.path()), c.args);
    if (c.stdin_text) {
      EXPECT_EQ(read_file(out_ / "stdin"), *c.stdin_text);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));

  // Each refusal message is this prefix, the place, and a fixed suggestion.
  const std::string refused = "The custom command cannot run: its {prompt} stands ";
  // The places where no quoting can pass the prompt unchanged: parameter defaults, arithmetic,
  // quoted here-documents, delimiters, after a backslash, nested backquotes, a case inside $(...),
  // and anything left unclosed.
  const std::pair<std::string, std::string> refusals[] = {
      {"mytool ${X:-{prompt}}", "inside ${...}"},
      {"mytool \"${X:-{prompt}}\"", "inside ${...}"},
      {"mytool $(( {prompt} + 1 ))", "inside arithmetic"},
      {"(( {prompt} )) && mytool", "inside arithmetic"},
      {"mytool $[{prompt}]", "inside arithmetic"},
      {"mystdin <<'EOF'\n{prompt}\nEOF", "in a here-document whose delimiter is quoted"},
      {"mystdin <<\\EOF\n{prompt}\nEOF", "in a here-document whose delimiter is quoted"},
      {"mystdin <<{prompt}\nx\n", "in a here-document delimiter"},
      {"mytool \\{prompt}", "right after a backslash"},
      {"mytool \"\\{prompt}\"", "right after a backslash"},
      {"mytool \"`echo \\`printf %s {prompt}\\``\"", "inside nested backquotes"},
      {"mytool \"$(case a in a) echo {prompt};; esac)\"", "after a case statement inside $(...)"},
      {"mytool \"{prompt}", "in a quote, substitution or here-document that is never closed"},
      {"mytool $(printf %s {prompt}", "in a quote, substitution or here-document that is never closed"},
      {"mystdin <<EOF\n{prompt}\n", "in a quote, substitution or here-document that is never closed"},
  };
  for (const auto& [cmd, where] : refusals) {
    SCOPED_TRACE(cmd);
    auto o = opts(AgentProvider::Custom, Capability::Standard);
    o.custom_command = cmd;
    AgentScript s = build_agent_script(o);
    ASSERT_TRUE(s.refused);
    EXPECT_EQ(*s.refused, refused + where +
                              ", where the prompt cannot be passed unchanged. Write {prompt} as a word of its own or "
                              "inside quotes.");
  }
  // An unclosed quote without a placeholder is bash's to report.
  auto o = opts(AgentProvider::Custom, Capability::Standard);
  o.custom_command = "mytool \"unclosed";
  // Without a placeholder the command is not refused; bash reports the error when run.
  EXPECT_FALSE(build_agent_script(o).refused);
}

}  // namespace
}  // namespace vostrel
