// Choosing the message of a failed agent command line: the tests, their order,
// the standard-error summary and the texts the page relies on.
#include <span>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "runner/agent_providers.hpp"

namespace vostrel {
namespace {

TEST(FailureTexts, CliTooOldMessageIsTheContract) {
  const std::string_view want =
      "Your Claude Code CLI is too old for the current model \xE2\x80\x94 run `claude update` on this machine, then "
      "try again.";
  EXPECT_EQ(cli_too_old_message(), want);
  EXPECT_EQ(cli_too_old_message().size(), 110u);
}

TEST(FailureTexts, PerProvider) {
  EXPECT_EQ(auth_hint(AgentProvider::Claude), "Run `claude login` to restore local auth");
  EXPECT_EQ(auth_hint(AgentProvider::Codex), "Run `codex auth` to restore local auth");
  EXPECT_EQ(auth_hint(AgentProvider::Gemini), "Run `gemini auth login` to restore local auth");
  EXPECT_EQ(auth_hint(AgentProvider::Custom), "Re-authenticate your agent CLI");
  EXPECT_EQ(not_installed_text(AgentProvider::Claude),
            "Agent CLI (Claude Code) is not installed or not on PATH.\nInstall it with: npm install -g "
            "@anthropic-ai/claude-code\nThen restart Vostrel.");
  EXPECT_EQ(not_installed_text(AgentProvider::Codex),
            "Agent CLI (Codex) is not installed or not on PATH.\nInstall it with: npm install -g @openai/codex\nThen "
            "restart Vostrel.");
  EXPECT_EQ(not_installed_text(AgentProvider::Gemini),
            "Agent CLI (Gemini) is not installed or not on PATH.\nInstall it with: npm install -g "
            "@google/gemini-cli\nThen restart Vostrel.");
  EXPECT_EQ(not_installed_text(AgentProvider::Custom),
            "Custom agent command not found. Verify the command is installed and on PATH.");
  EXPECT_EQ(auth_fallback_message(AgentProvider::Claude),
            "CLI auth expired \xE2\x80\x94 using fallback API key. Run `claude login` to restore local auth");
}

TEST(FailureTests, AuthTooOldNotInstalled) {
  struct Case {
    std::string_view text;
    bool auth, too_old, missing;
  };
  const Case cases[] = {
      {"Error: 401 Unauthorized", true, false, false},
      {"AUTHENTICATION failed", true, false, false},
      {"Your session has EXPIRED", true, false, false},
      {"Login Required", true, false, false},
      {"invalid_api_key", true, false, false},
      {"Missing API Key", true, false, false},
      {"Not Authenticated", true, false, false},
      {"bad auth token", true, false, false},
      {"no credentials found", true, false, false},
      {"auth to\xE2\x84\xAA"
       "en",
       true, false, false},  // Kelvin sign lower-cases to k
      {"Invalid API key · Please run /login", true, false, false},
      {"connection refused", false, false, false},
      {"CLAUDE_CODE_VERSION_TOO_OLD", false, true, false},
      {"model x does not support this model; 2.1 or newer is required", false, true, false},
      {"or newer is required ... Does Not Support This Model", false, true, false},
      {"does not support this model", false, false, false},
      {"bash: line 11: claude: command not found", false, false, true},
      {"'claude' is not recognized as an internal command", false, false, true},
      {"bash: claude: COMMAND NOT FOUND", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_auth_error(c.text), c.auth) << c.text;
    EXPECT_EQ(is_cli_too_old(c.text), c.too_old) << c.text;
    EXPECT_EQ(is_not_installed(c.text), c.missing) << c.text;
  }
  EXPECT_TRUE(is_cli_too_old_report("  \nAPI Error: 400 claude_code_version_too_old"));
  EXPECT_FALSE(is_cli_too_old_report("Note: API Error claude_code_version_too_old"));
  EXPECT_FALSE(is_cli_too_old_report("api error: claude_code_version_too_old"));
  EXPECT_FALSE(is_cli_too_old_report("API Error: 500"));
}

TEST(StderrSummary, LinesAndSummary) {
  const std::string_view text =
      "\n  first problem  \r\n"
      "    at Object.<anonymous> (/x/cli.js:1:2)\n"
      "{\n"
      "second problem\n"
      "^^^^\n"
      "}\n"
      "\t\n"
      "third problem";
  auto lines = stderr_lines(text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "first problem");
  EXPECT_EQ(lines[2], "third problem");
  EXPECT_EQ(summarize_stderr(text), "first problem\nsecond problem\nthird problem");
  EXPECT_EQ(summarize_stderr("a\nb\nc\nd\n"), "b\nc\nd");
  EXPECT_EQ(summarize_stderr("  \n at x\n"), "");
  EXPECT_EQ(summarize_stderr("x\r"), "x");  // a last "\r" without "\n" is trimmed as white space

  // Cut at 500 characters, never inside one.
  std::string e500;
  for (int i = 0; i < 500; ++i) e500 += "\xC3\xA9";
  EXPECT_EQ(summarize_stderr(e500), e500);
  EXPECT_EQ(summarize_stderr(e500 + "z"), e500 + "\xE2\x80\xA6");
  EXPECT_EQ(summarize_stderr(std::string(499, 'a') + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"),
            std::string(499, 'a') + "\xF0\x9F\x98\x80\xE2\x80\xA6");
}

TEST(StderrSummary, ExitCodeText) {
  EXPECT_EQ(exit_code_text(1), "1");
  EXPECT_EQ(exit_code_text(static_cast<int>(0xC0000005u)), "-1073741819");
  EXPECT_EQ(exit_code_text(std::nullopt), "?");
}

// ---------------------------------------------------------------------------
// The order of the classification

struct Expect {
  bool fallback = false;
  std::string message;
};

struct Case {
  std::string_view name;
  CliFailure in;
  Expect want;
};

void expect_classified(std::span<const Case> cases) {
  for (const auto& c : cases) {
    auto r = classify_cli_failure(c.in);
    bool fallback = std::holds_alternative<StartAuthFallback>(r);
    EXPECT_EQ(fallback, c.want.fallback) << c.name;
    EXPECT_EQ(fallback ? std::string() : std::get<std::string>(r), c.want.message) << c.name;
  }
}

TEST(Classification, FirstMatchWins) {
  const std::string claude_missing(not_installed_text(AgentProvider::Claude));
  const Case cases[] = {
      {"auth with key variable and fallback key: retry",
       {.stderr_text = "Error: 401", .exit_code = 1, .has_key_variable = true, .has_fallback_key = true},
       {true}},
      {"auth, fallback key but no key variable (custom)",
       {.stderr_text = "401", .exit_code = 1, .provider = AgentProvider::Custom, .has_fallback_key = true},
       {false,
        "Agent auth expired (exit code 1). Re-authenticate your agent CLI or add a fallback API key in "
        "Settings.\n401"}},
      {"auth and too old: never retried",
       {.stderr_text = "401 claude_code_version_too_old",
        .exit_code = 1,
        .has_key_variable = true,
        .has_fallback_key = true},
       {false, std::string(cli_too_old_message())}},
      {"too old before not installed",
       {.stderr_text = "command not found\ndoes not support this model, 2.0 or newer is required", .exit_code = 1},
       {false, std::string(cli_too_old_message())}},
      {"not installed before client key rejected",
       {.stderr_text = "bash: line 11: claude: command not found\nunauthorized",
        .exit_code = 127,
        .has_key_variable = true,
        .client_key_sent = true},
       {false, claude_missing}},
      {"not installed, custom",
       {.stderr_text = "bash: mytool: command not found", .exit_code = 127, .provider = AgentProvider::Custom},
       {false, std::string(not_installed_text(AgentProvider::Custom))}},
      {"client key rejected",
       {.stderr_text = "Error: Invalid API key\n", .exit_code = 1, .has_key_variable = true, .client_key_sent = true},
       {false,
        "The client API key for this project was rejected (exit code 1). Update it in the project's "
        "credentials.\nError: Invalid API key"}},
      {"auth expired, no fallback",
       {.stderr_text = "token expired", .exit_code = 2, .provider = AgentProvider::Gemini, .has_key_variable = true},
       {false,
        "Agent auth expired (exit code 2). Run `gemini auth login` to restore local auth or add a fallback API "
        "key in Settings.\ntoken expired"}},
      {"blank stderr", {.stderr_text = " \n\t\n", .exit_code = 1}, {false, "Agent process exited with code 1"}},
      {"no exit code", {.exit_code = std::nullopt}, {false, "Agent process exited with code ?"}},
      {"summary", {.stderr_text = "a\nb\nc\nd", .exit_code = 3}, {false, "Agent process exited with code 3\nb\nc\nd"}},
      {"everything filtered out",
       {.stderr_text = "   at x\n}\n", .exit_code = 3},
       {false, "Agent process exited with code 3\n"}},
      {"negative code",
       {.stderr_text = "boom", .exit_code = -1073741819},
       {false, "Agent process exited with code -1073741819\nboom"}},
  };
  expect_classified(cases);
}

// Claude Code writes API failures into its result line; the classification
// reads that text after standard error.
TEST(Classification, ReadsTheResultErrorWithStderr) {
  const std::string_view invalid = "Invalid API key \xC2\xB7 Please run /login";
  const Case cases[] = {
      {"sign-in failure starts the retry",
       {.result_error = invalid, .exit_code = 1, .has_key_variable = true, .has_fallback_key = true},
       {true}},
      {"client key rejected names the result",
       {.result_error = invalid, .exit_code = 1, .has_key_variable = true, .client_key_sent = true},
       {false,
        "The client API key for this project was rejected (exit code 1). Update it in the project's "
        "credentials.\n" +
            std::string(invalid)}},
      {"too old in the result",
       {.result_error = "API Error: 400 {\"error\":\"claude_code_version_too_old\"}",
        .exit_code = 1,
        .has_key_variable = true,
        .has_fallback_key = true},
       {false, std::string(cli_too_old_message())}},
      {"server error: stderr lines then the result",
       {.stderr_text = "warn: slow disk", .result_error = "API Error: 500 Internal server error", .exit_code = 1},
       {false, "Agent process exited with code 1\nwarn: slow disk\nAPI Error: 500 Internal server error"}},
      {"connection refused, nothing on stderr",
       {.result_error = "API Error: Connection error.", .exit_code = 1},
       {false, "Agent process exited with code 1\nAPI Error: Connection error."}},
  };
  expect_classified(cases);
}

}  // namespace
}  // namespace vostrel
