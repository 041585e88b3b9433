// Long prompts through the whole runner: run_agent_stream and run_agent with
// real bash and the fake agent CLIs, which record what they received (the
// environment, the arguments, standard input when it is a file, the system
// prompt file). A text that fits a start travels in the environment and on the
// command line; one that does not comes through a file that is gone once the
// run has ended, however it ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "platform/child_process.hpp"
#include "runner/agent_providers.hpp"
#include "run/prompt.hpp"
#include "runner_fixture.hpp"

namespace vostrel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
using platform::StartLimits;

// Text of `n` bytes that bash and the tools must pass through unchanged:
// spaces, quotes, globs, expansions, newlines.
std::string prompt_of(std::size_t n) {
  static const std::string unit = "a *  \"q\" 'r' $HOME `id` $(touch pwned) \\\n";
  std::string s;
  s.reserve(n);
  while (s.size() < n) s += unit;
  s.resize(n);
  s.back() = 'Z';
  return s;
}

const std::size_t kMax = StartLimits::max_variable(kPromptVar);  // the largest prompt that fits
constexpr std::size_t k4MiB = 4u << 20;

class HandoverTest : public RunnerFixture {
 protected:
  HandoverTest() { use_limits({20s, 20s, 20s, {}}); }

  json run(const json& extra) {
    auto answer = invoke("run_agent_stream", stream_args(extra));
    if (!answer) {
      ADD_FAILURE() << answer.error().dump();
      return {};
    }
    json end = final_chunk();
    expect_no_prompt_file();
    return end;
  }

  void expect_no_prompt_file() {
    EXPECT_TRUE(!fs::exists(prompts_dir()) || fs::is_empty(prompts_dir())) << "a prompt file outlived its run";
  }

  // For the next run of a case: no records, no events, a new data folder.
  void next_run() {
    fs::remove_all(records.path());
    fs::create_directory(records.path());
    fresh_app();
  }
};

// The threshold, per tool: inline up to the largest text the system takes in
// one variable, from a file one byte past it; the tool gets every byte either way.
TEST_F(HandoverTest, EachToolGetsTheWholePromptAtAndPastTheThreshold) {
  struct Case {
    std::string provider;
    std::string system;
    std::vector<std::string> stdin_tail;  // the last arguments when the prompt is on standard input
  };
  const Case cases[] = {
      {"claude", "", {"acceptEdits"}},
      {"codex", "", {"--skip-git-repo-check", "-"}},
      {"gemini", "", {"-p", ""}},
      // Codex and Gemini take the system prompt ahead of the prompt, so the
      // joined text is what must fit, and what the file holds when it does not.
      {"codex", "Answer briefly, as a member of the team.", {"--skip-git-repo-check", "-"}},
      {"gemini", "Answer briefly, as a member of the team.", {"-p", ""}},
  };
  for (const auto& c : cases) {
    // Alone, the prompt must fit its variable; joined behind the system
    // prompt, the one argument that the tool gets.
    const std::size_t joined = c.system.empty() ? 0 : c.system.size() + 2;
    const std::size_t threshold = std::min(kMax, StartLimits::max_argument() - joined);
    std::vector<std::size_t> sizes = {threshold, threshold + 1};
    if (c.system.empty()) sizes.push_back(k4MiB);
    for (std::size_t size : sizes) {
      SCOPED_TRACE(c.provider + " system=" + c.system + " size=" + std::to_string(size));
      next_run();
      transcript("done\n");
      const std::string prompt = prompt_of(size);
      json end = run({{"agentProvider", c.provider}, {"prompt", prompt}, {"systemPrompt", c.system}});
      EXPECT_EQ(end["done"], true) << end;
      auto s = starts();
      ASSERT_EQ(s.size(), 1u);
      const std::string tool_prompt = c.system.empty() ? prompt : c.system + "\n\n" + prompt;
      if (size <= threshold) {
        EXPECT_EQ(s[0].env["STDIN"], "/dev/null");
        EXPECT_FALSE(s[0].stdin_text.has_value());
        EXPECT_EQ(s[0].env["VOSTREL_PROMPT"], prompt);
        EXPECT_EQ(s[0].env["VOSTREL_SYSTEM"], c.system);
        EXPECT_EQ(s[0].args.back(), tool_prompt);
      } else {
        ASSERT_TRUE(s[0].stdin_text.has_value());
        EXPECT_EQ(*s[0].stdin_text, tool_prompt);
        EXPECT_EQ(s[0].env["STDIN_MODE"], "600");
        EXPECT_TRUE(s[0].env["STDIN"].starts_with((prompts_dir() / "prompt-").string())) << s[0].env["STDIN"];
        EXPECT_EQ(s[0].env["VOSTREL_PROMPT"], "");
        EXPECT_EQ(s[0].env["VOSTREL_SYSTEM"], "");
        ASSERT_GE(s[0].args.size(), c.stdin_tail.size());
        EXPECT_EQ(std::vector<std::string>(s[0].args.end() - c.stdin_tail.size(), s[0].args.end()), c.stdin_tail);
      }
    }
  }
}

// Claude takes its system prompt with a flag of its own: a long one moves to
// a file named by VOSTREL_SYSTEM_FILE, each text on its own.
TEST_F(HandoverTest, ClaudeSystemPromptPastTheThresholdComesFromAFile) {
  const std::string small = "Say hello";
  const std::string big = prompt_of(kMax + 1);
  struct Case {
    std::string prompt, system;
    bool prompt_on_stdin, system_in_file;
  };
  const Case cases[] = {
      {small, prompt_of(kMax), false, false},
      {small, big, false, true},
      {big, small, true, false},
      {prompt_of(k4MiB), prompt_of(k4MiB - 1), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.prompt.size()) + " / " + std::to_string(c.system.size()));
    next_run();
    transcript("done\n");
    json end = run({{"prompt", c.prompt}, {"systemPrompt", c.system}});
    EXPECT_EQ(end["done"], true) << end;
    auto s = starts();
    ASSERT_EQ(s.size(), 1u);
    const auto& args = s[0].args;
    auto flag = std::find_if(args.begin(), args.end(), [](const std::string& a) { return a.starts_with("--append"); });
    ASSERT_NE(flag, args.end());
    ASSERT_NE(flag + 1, args.end());
    if (c.system_in_file) {
      EXPECT_EQ(*flag, "--append-system-prompt-file");
      EXPECT_EQ(*(flag + 1), s[0].env["VOSTREL_SYSTEM_FILE"]);
      ASSERT_TRUE(s[0].system_file.has_value());
      EXPECT_EQ(*s[0].system_file, c.system);
      EXPECT_EQ(s[0].env["VOSTREL_SYSTEM"], "");
    } else {
      EXPECT_EQ(*flag, "--append-system-prompt");
      EXPECT_EQ(*(flag + 1), c.system);
      EXPECT_EQ(s[0].env["VOSTREL_SYSTEM_FILE"], "<unset>");
    }
    if (c.prompt_on_stdin) {
      ASSERT_TRUE(s[0].stdin_text.has_value());
      EXPECT_EQ(*s[0].stdin_text, c.prompt);
      EXPECT_EQ(args.back(), "acceptEdits");  // no prompt argument
    } else {
      EXPECT_EQ(s[0].env["STDIN"], "/dev/null");
      EXPECT_EQ(args.back(), c.prompt);
    }
  }
}

// The conversation context and an attachment block count with the prompt:
// the composed text is what must fit.
TEST_F(HandoverTest, ComposedPromptWithContextIsWhatMustFit) {
  transcript("done\n");
  const std::string attachment =
      "\n\n--- Attached Files ---\n[File: notes.txt]\n```\n" + prompt_of(100 * 1024) + "\n```";
  const std::string context = prompt_of(30 * 1024);
  json end = run({{"prompt", "Summarise" + attachment}, {"conversationContext", context}});
  EXPECT_EQ(end["done"], true) << end;
  auto s = starts();
  ASSERT_EQ(s.size(), 1u);
  ASSERT_TRUE(s[0].stdin_text.has_value());
  EXPECT_EQ(*s[0].stdin_text, std::string(CONVERSATION_PREAMBLE) + context + "\n\n---\n\n" + "Summarise" + attachment);
}

// A custom command reads VOSTREL_PROMPT itself: what cannot be put there
// refuses the run at once, with its size and the limit, and starts nothing.
TEST_F(HandoverTest, CustomCommandTooLongIsRefusedWithASentence) {
  transcript("done\n");
  const json custom = {{"agentProvider", "custom"}, {"customCommand", "fake-agent {prompt}"}};
  json fits = custom;
  fits["prompt"] = prompt_of(kMax);
  json end = run(fits);
  EXPECT_EQ(end["done"], true) << end;
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0].args.back(), prompt_of(kMax));

  next_run();
  const std::string want = "The prompt is " + std::to_string(kMax + 1) +
                           " bytes, too long for a custom command: it reaches the command in VOSTREL_PROMPT, which "
                           "can hold at most " +
                           std::to_string(kMax) + " bytes on this system.";
  json over = custom;
  over["prompt"] = prompt_of(kMax + 1);
  auto answer = invoke("run_agent_stream", stream_args(over));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), want);
  auto agent = invoke("run_agent", {{"prompt", prompt_of(kMax + 1)},
                                    {"projectDir", project.path().string()},
                                    {"agentProvider", "custom"},
                                    {"customCommand", "fake-agent {prompt}"}});
  ASSERT_FALSE(agent.has_value());
  EXPECT_EQ(agent.error(), want);

  json system = custom;
  system["systemPrompt"] = prompt_of(StartLimits::max_variable(kSystemVar) + 1);
  answer = invoke("run_agent_stream", stream_args(system));
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().get<std::string>().starts_with("The system prompt is ")) << answer.error();
  EXPECT_TRUE(starts().empty());
  EXPECT_TRUE(app->events().empty());
  expect_no_prompt_file();
}

TEST_F(HandoverTest, RunAgentHandsALongPromptOverOnStandardInput) {
  for (std::string provider : {"claude", "codex", "gemini"}) {
    SCOPED_TRACE(provider);
    next_run();
    transcript("answer\n");
    const std::string prompt = prompt_of(k4MiB);
    auto answer =
        invoke("run_agent", {{"prompt", prompt}, {"projectDir", project.path().string()}, {"agentProvider", provider}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "answer\n");
    auto s = starts();
    ASSERT_EQ(s.size(), 1u);
    ASSERT_TRUE(s[0].stdin_text.has_value());
    EXPECT_EQ(*s[0].stdin_text, prompt);
    EXPECT_EQ(s[0].env["VOSTREL_PROMPT"], "");
    expect_no_prompt_file();
  }
}

// The files go on every ending: success, failure, the fallback retry (which
// reads the same file again), an idle time-out, a failed start, a crashed worker.
TEST_F(HandoverTest, PromptFilesAreGoneAfterEveryEnding) {
  const std::string prompt = prompt_of(kMax + 1);
  const std::string system = prompt_of(kMax + 1);

  transcript("@@exit 3\n");
  EXPECT_FALSE(run({{"prompt", prompt}, {"systemPrompt", system}})["error"].is_null());

  next_run();
  fresh_app();
  AppSettings settings;
  settings.anthropicApiKey = "sk-stored";
  store_settings(settings);
  transcript("@@stderr Error: token expired\n@@exit 1\n");
  transcript("with the stored key\n", true);
  EXPECT_EQ(run({{"prompt", prompt}, {"systemPrompt", system}})["done"], true);
  auto s = starts();
  ASSERT_EQ(s.size(), 2u);
  for (const auto& start : s) {
    ASSERT_TRUE(start.stdin_text && start.system_file);
    EXPECT_EQ(*start.stdin_text, prompt);
    EXPECT_EQ(*start.system_file, system);
  }

  fresh_app();
  use_limits({2s, 20s, 20s, {}});
  transcript("@@hang\n");
  EXPECT_EQ(run({{"prompt", prompt}})["error"], "Agent timed out (no output for 5 minutes)");

  fresh_app();
  use_limits({20s, 20s, 20s, [](std::string_view line) {
                if (line == "crash") throw std::runtime_error("boom");
              }});
  transcript("crash\n@@hang\n");
  EXPECT_TRUE(run({{"prompt", prompt}})["error"].get<std::string>().starts_with("Agent task panicked: "));

  fresh_app();
  auto answer = invoke("run_agent_stream",
                       stream_args({{"prompt", prompt}, {"projectDir", (project / "no such folder").string()}}));
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().get<std::string>().starts_with("Shell error: Failed to spawn bash: ")) << answer.error();
  expect_no_prompt_file();
}

}  // namespace
}  // namespace vostrel::test
