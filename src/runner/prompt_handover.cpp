/*
 * Decides how an agent run's prompt and system prompt reach the child process, and writes any
 * files that needs. prepare_run_texts first tries to pass everything in environment variables and
 * arguments. If that exceeds the system's start limits, it tries fallbacks in a fixed order and
 * takes the first that fits: the prompt on standard input, or, for Claude only, a system-prompt
 * file. Only the files the chosen form needs are written, each a RunTextFile with a random name in
 * the app data folder's prompt subfolder. remove_leftovers deletes `.txt` files found there.
 */
#include "runner/prompt_handover.hpp"

#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "platform/child_process.hpp"

namespace vostrel {

namespace fs = std::filesystem;
using platform::StartLimits;

namespace {

// 128 random bits: names no other run, of this program or another, can hold.
std::string random_name() {
  std::random_device rd;
  std::string out;
  // Four 32-bit draws, each padded to 8 hex digits, always give a 32-character name.
  for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", static_cast<std::uint32_t>(rd()));
  return out;
}

Result<fs::path> file_path(const AppHandle& app, std::string_view kind) {
  auto data = app.app_data_dir();
  if (!data) return std::unexpected(std::move(data.error()));
  // For example, kind "system" gives "system-" plus 32 hex digits plus ".txt". The fixed length
  // lets a path measured here stand for a later file's path, and the `.txt` ending is what
  // remove_leftovers matches.
  return *data / kPromptFolderName / fmt::format("{}-{}.txt", kind, random_name());
}

Result<RunTextFile> write_text(const AppHandle& app, std::string_view kind, std::string_view text) {
  auto written = RunTextFile::write(app, kind, text);
  if (!written)
    return std::unexpected(AppError::other(
        fmt::format("Could not write the prompt for the agent to a file: {}", written.error().message())));
  return written;
}

std::string too_long(std::string_view what, std::string_view variable, std::size_t size) {
  return fmt::format(
      "The {} is {} {}, too long for a custom command: it reaches the command in {}, which can hold at most {} {} "
      "on this system.",
      what, size, StartLimits::unit, variable, StartLimits::max_variable(variable), StartLimits::unit);
}

}  // namespace

// ---------------------------------------------------------------- RunTextFile

Result<RunTextFile> RunTextFile::write(const AppHandle& app, std::string_view kind, std::string_view text) {
  auto path = file_path(app, kind);
  if (!path) return std::unexpected(std::move(path.error()));
  auto file = RunFile::write(std::move(*path), text);
  if (!file) return std::unexpected(std::move(file.error()));
  return RunTextFile(std::move(*file));
}

void RunTextFile::remove_leftovers(const AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return;
  RunFile::remove_leftovers(*data / kPromptFolderName, [](std::string_view name) { return name.ends_with(".txt"); });
}

// ---------------------------------------------------------------- the choice

Result<RunTexts> prepare_run_texts(const AppHandle& app, RunTextInput in) {
  const RunOptions& o = *in.options;
  const bool has_system = in.system_prompt && !in.system_prompt->empty();
  // What the tool gets as its prompt argument: Codex and Gemini take the
  // system prompt joined ahead of the prompt (in a streaming run).
  const bool joined = has_system && (o.provider == AgentProvider::Codex || o.provider == AgentProvider::Gemini);
  // prompt_text may view tool_prompt, so tool_prompt must stay alive as long as prompt_text is
  // used.
  const std::string tool_prompt = joined ? *in.system_prompt + "\n\n" + in.prompt : std::string();
  const std::string_view prompt_text = joined ? std::string_view(tool_prompt) : std::string_view(in.prompt);

  // The environment and the forwarded arguments of one handover. The path of
  // a system-prompt file is counted at its full length.
  auto env_for = [&](TextHandover how, std::string_view system_file) {
    std::vector<EnvVar> env;
    // With the prompt on standard input the variable is still set, but empty.
    env.emplace_back(kPromptVar, how.prompt_on_stdin ? std::string() : in.prompt);
    // The system text is emptied when the joined prompt goes on standard input (it is already in
    // that text) or when it comes from a file.
    if (in.system_prompt)
      env.emplace_back(kSystemVar, how.prompt_on_stdin && joined ? std::string()
                                   : how.system_from_file        ? std::string()
                                                                 : *in.system_prompt);
    if (how.system_from_file) env.emplace_back(kSystemFileVar, std::string(system_file));
    return env;
  };
  auto fits = [&](TextHandover how, std::string_view system_file) {
    std::vector<EnvVar> env = env_for(how, system_file);
    // The rest of the run's environment counts toward the limit but is not part of the returned
    // env.
    env.insert(env.end(), in.other_env.begin(), in.other_env.end());
    std::vector<std::string_view> forwarded;
    // Forwarded arguments differ by provider. Custom forwards the prompt only when its command
    // holds `{prompt}`, and OpenClaw forwards nothing. The others forward the prompt text unless
    // it goes on standard input, plus the system prompt unless it is joined or in a file.
    if (o.provider == AgentProvider::Custom) {
      // The command may pass the prompt on; count it once.
      if (o.custom_command && o.custom_command->find("{prompt}") != std::string::npos) forwarded.push_back(in.prompt);
    } else if (o.provider != AgentProvider::OpenClaw) {
      if (!how.prompt_on_stdin) forwarded.push_back(prompt_text);
      if (has_system && !joined && !how.system_from_file) forwarded.push_back(*in.system_prompt);
    }
    return StartLimits::fit(env, forwarded);
  };

  RunTexts out;
  // Everything fits: no files are written and `how` keeps its default form.
  if (fits({}, {})) {
    out.env = env_for({}, {});
    return out;
  }
  // A custom command has no file fallback. The error names whichever text alone exceeds its
  // variable's limit, and otherwise blames the two together.
  if (o.provider == AgentProvider::Custom) {
    if (StartLimits::size_of(in.prompt) > StartLimits::max_variable(kPromptVar))
      return std::unexpected(AppError::other(too_long("prompt", kPromptVar, StartLimits::size_of(in.prompt))));
    if (has_system && StartLimits::size_of(*in.system_prompt) > StartLimits::max_variable(kSystemVar))
      return std::unexpected(
          AppError::other(too_long("system prompt", kSystemVar, StartLimits::size_of(*in.system_prompt))));
    return std::unexpected(AppError::other(fmt::format(
        "The prompt ({} {}) and the system prompt ({} {}) are too long together for a custom command, which "
        "receives them in {} and {}: this system cannot start a program with both.",
        StartLimits::size_of(in.prompt), StartLimits::unit,
        in.system_prompt ? StartLimits::size_of(*in.system_prompt) : 0, StartLimits::unit, kPromptVar, kSystemVar)));
  }

  // A system-prompt file only for Claude, which names it with a flag; the
  // others have it in the prompt text.
  const bool system_file_possible = has_system && o.provider == AgentProvider::Claude;
  std::string system_path;
  if (system_file_possible) {
    // This path only measures length. write_text later draws a new random name of the same length.
    auto p = file_path(app, "system");
    if (!p)
      return std::unexpected(
          AppError::other(fmt::format("Could not write the prompt for the agent to a file: {}", p.error().message())));
    system_path = p->string();
  }
  // Only Claude gets the two extra candidates that use a system-prompt file.
  std::vector<TextHandover> order = {{true, false}};
  if (system_file_possible) order.insert(order.end(), {{false, true}, {true, true}});
  // Past every limit even so (the program's own environment is too large):
  // the last form, whose start then fails with the system's reason.
  TextHandover how = order.back();
  for (TextHandover candidate : order)
    if (fits(candidate, system_path)) {
      how = candidate;
      break;
    }

  out.how = how;
  if (how.prompt_on_stdin) {
    // For Codex and Gemini with a system prompt, the file holds the joined text.
    auto f = write_text(app, "prompt", prompt_text);
    if (!f) return std::unexpected(std::move(f.error()));
    out.stdin_file.emplace(std::move(*f));
  }
  if (how.system_from_file) {
    auto f = write_text(app, "system", *in.system_prompt);
    if (!f) return std::unexpected(std::move(f.error()));
    out.system_file.emplace(std::move(*f));
  }
  // The environment names the path of the file actually written, not the measured one.
  out.env = env_for(how, out.system_file ? out.system_file->path().string() : std::string());
  return out;
}

}  // namespace vostrel
