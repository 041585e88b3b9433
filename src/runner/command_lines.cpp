// The bash scripts that start each agent command line.
#include "runner/agent_providers.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "core/log.hpp"
#include "core/path_text.hpp"
#include "core/utf8.hpp"
#include "runner/provider_table.hpp"

namespace vostrel {

using nlohmann::json;
using namespace providers_detail;

namespace {

// A session id goes into the script only when it cannot change what bash does.
bool is_safe_session_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

constexpr std::string_view kPromptArg = R"("$VOSTREL_PROMPT")";
constexpr std::string_view kSystemAndPromptArg = "\"$VOSTREL_SYSTEM\n\n$VOSTREL_PROMPT\"";

std::string_view prompt_argument(bool has_system_prompt) {
  return has_system_prompt ? kSystemAndPromptArg : kPromptArg;
}

std::string_view claude_permission_flags(const RunOptions& o, bool mcp) {
  if (o.plan_mode) return R"(--allowedTools "Read Grep Glob" --permission-mode plan)";
  switch (o.capability) {
    case Capability::Readonly:
      return R"(--allowedTools "Read Grep Glob" --permission-mode dontAsk)";
    case Capability::Full:
      return "--dangerously-skip-permissions";
    case Capability::Standard:
      break;
  }
  return mcp ? R"(--allowedTools "Read Edit Write Bash Grep Glob mcp__vostrel" --permission-mode acceptEdits)"
             : R"(--allowedTools "Read Edit Write Bash Grep Glob" --permission-mode acceptEdits)";
}

std::string codex_command(const RunOptions& o) {
  std::string_view sandbox = (o.plan_mode || o.capability == Capability::Readonly) ? "--sandbox read-only"
                             : o.capability == Capability::Full ? "--dangerously-bypass-approvals-and-sandbox"
                                                                : "--sandbox workspace-write";
  return fmt::format("codex exec {} --skip-git-repo-check", sandbox);
}

// Replaces every "{prompt}" with an expansion of VOSTREL_PROMPT that arrives as
// exactly the prompt in the quoting context the user wrote it in: a quoted
// expansion where it stands bare, `${VOSTREL_PROMPT}` inside double quotes (an
// unquoted one there would be split into words and globbed), and inside single
// quotes a quoted expansion spliced between the closed and reopened quotes (where
// it would otherwise be the literal text "$VOSTREL_PROMPT"). The prompt's own
// text never enters the script. Quoting is tracked the way bash reads a simple
// command line: '...', "...", $'...' and backslash escapes.
std::string replace_prompt_placeholder(std::string_view cmd) {
  constexpr std::string_view placeholder = "{prompt}";
  enum class Quote { None, Single, Double, AnsiC } q = Quote::None;
  std::string out;
  out.reserve(cmd.size() + 16);
  for (std::size_t i = 0; i < cmd.size();) {
    if (cmd.substr(i).starts_with(placeholder)) {
      switch (q) {
        case Quote::None:
          out += kPromptArg;
          break;
        case Quote::Double:
          out += "${VOSTREL_PROMPT}";
          break;
        case Quote::Single:
          out += "'\"$VOSTREL_PROMPT\"'";
          break;
        case Quote::AnsiC:
          out += "'\"$VOSTREL_PROMPT\"$'";
          break;
      }
      i += placeholder.size();
      continue;
    }
    char c = cmd[i];
    bool escapes = q == Quote::None || q == Quote::Double || q == Quote::AnsiC;
    if (c == '\\' && escapes && i + 1 < cmd.size()) {
      out.append(cmd, i, 2);
      i += 2;
      continue;
    }
    if (q == Quote::None && c == '$' && i + 1 < cmd.size() && cmd[i + 1] == '\'') {
      q = Quote::AnsiC;
      out += "$'";
      i += 2;
      continue;
    }
    if (q == Quote::None && c == '\'')
      q = Quote::Single;
    else if (q == Quote::None && c == '"')
      q = Quote::Double;
    else if ((q == Quote::Single || q == Quote::AnsiC) && c == '\'')
      q = Quote::None;
    else if (q == Quote::Double && c == '"')
      q = Quote::None;
    out += c;
    ++i;
  }
  return out;
}

std::string custom_command_line(const RunOptions& o) {
  std::string cmd =
      (o.custom_command && !trim(*o.custom_command).empty())
          ? *o.custom_command
          : std::string("echo 'No custom command is set for this agent. Add one in Projects.' >&2; exit 2");
  return replace_prompt_placeholder(cmd);
}

std::string with_preamble(std::string_view line) { return fmt::format("{}\n{}", SHELL_PREAMBLE, line); }

}  // namespace

const std::string_view SHELL_PREAMBLE =
    "export NVM_DIR=\"$HOME/.nvm\"\n"
    "[ -s \"$NVM_DIR/nvm.sh\" ] && . \"$NVM_DIR/nvm.sh\"\n"
    "[ -f \"$HOME/.bashrc\" ] && . \"$HOME/.bashrc\" 2>/dev/null\n"
    "[ -f \"$HOME/.profile\" ] && . \"$HOME/.profile\" 2>/dev/null\n"
    "[ -f \"$HOME/.zshrc\" ] && . \"$HOME/.zshrc\" 2>/dev/null\n"
    "export PATH=\"$PATH:/usr/local/bin:/usr/bin\"\n"
    "# Windows: add Claude Code install dir (version-agnostic glob)\n"
    "for _d in \"$HOME/AppData/Roaming/Claude/claude-code\"/*/; do\n"
    "  [ -d \"$_d\" ] && export PATH=\"$PATH:$_d\"\n"
    "done";

std::vector<EnvVar> agent_environment(std::string prompt, std::string system_prompt, std::optional<EnvVar> key_variable,
                                      std::vector<EnvVar> extra) {
  std::vector<EnvVar> env;
  env.reserve(3 + extra.size());
  env.emplace_back(kPromptVar, std::move(prompt));
  env.emplace_back(kSystemVar, std::move(system_prompt));
  if (key_variable) env.push_back(std::move(*key_variable));
  std::move(extra.begin(), extra.end(), std::back_inserter(env));
  return env;
}

std::string gemini_command(const RunOptions& o) {
  std::string_view mode = (o.plan_mode || o.capability == Capability::Readonly) ? "default"
                          : o.capability == Capability::Full                    ? "yolo"
                                                                                : "auto_edit";
  std::string cmd = fmt::format("gemini --approval-mode {}", mode);
  if (mode == "yolo") return cmd;
  if (o.gemini_policy_path) {
    cmd += " --admin-policy ";
    cmd += single_quoted(path_text_utf8(*o.gemini_policy_path));
  } else {
    logger(kLogTarget)->warn("Gemini plan-mode guard unavailable — running without it");
  }
  return cmd;
}

AgentScript build_agent_script(const RunOptions& o) {
  auto key = [&] {
    auto v = key_variable_for(o.provider);
    return v ? std::optional<std::string>(*v) : std::nullopt;
  };
  switch (o.provider) {
    case AgentProvider::Claude:
      return {with_preamble(fmt::format("claude --print {} {}", claude_permission_flags(o, false), kPromptArg)), key()};
    case AgentProvider::Codex:
      return {with_preamble(fmt::format("{} {}", codex_command(o), kPromptArg)), key()};
    case AgentProvider::Gemini:
      return {with_preamble(fmt::format("{} -p {}", gemini_command(o), kPromptArg)), key()};
    case AgentProvider::OpenClaw:
      return {"echo 'OpenClaw uses HTTP — not a CLI provider'", std::nullopt};
    case AgentProvider::Custom:
      break;
  }
  return {with_preamble(custom_command_line(o)), std::nullopt};
}

AgentScript build_agent_stream_script(const RunOptions& o, bool has_system_prompt,
                                      std::optional<std::string_view> resume_session_id, bool continue_session) {
  switch (o.provider) {
    case AgentProvider::Claude:
      break;
    case AgentProvider::Codex:
      return {with_preamble(fmt::format("{} {}", codex_command(o), prompt_argument(has_system_prompt))),
              std::string(*key_variable_for(o.provider))};
    case AgentProvider::Gemini:
      return {with_preamble(fmt::format("{} -p {}", gemini_command(o), prompt_argument(has_system_prompt))),
              std::string(*key_variable_for(o.provider))};
    case AgentProvider::OpenClaw:
    case AgentProvider::Custom:
      return build_agent_script(o);
  }

  std::string session;
  if (resume_session_id) {
    if (is_safe_session_id(*resume_session_id))
      session = fmt::format(" --resume {}", *resume_session_id);
    else
      logger(kLogTarget)->warn("Invalid session_id rejected (possible injection): {}", *resume_session_id);
  } else if (continue_session) {
    session = " --continue";
  }
  bool mcp = o.network_tools && !o.plan_mode && o.capability != Capability::Readonly;
  std::string line = "claude --print --verbose --output-format stream-json --include-partial-messages";
  line += session;
  if (mcp) line += R"( --mcp-config "$VOSTREL_MCP_CONFIG")";
  if (has_system_prompt) line += R"( --append-system-prompt "$VOSTREL_SYSTEM")";
  line += ' ';
  line += claude_permission_flags(o, mcp);
  line += ' ';
  line += kPromptArg;
  return {with_preamble(line), std::string(*key_variable_for(o.provider))};
}

}  // namespace vostrel
