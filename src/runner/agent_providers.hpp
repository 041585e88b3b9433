// Agent providers: what a run's loose request texts mean (provider, capability,
// plan mode, network key), which API key a run gets, the bash script that starts
// each agent command line, the reading of the agents' standard output, and the
// choice of message when an agent command line fails.
//
// Everything here is pure text work apart from two small files (the Gemini
// policy file) and WARN lines; nothing starts a process. The runner
// (commands/process_commands) spawns, reads and emits.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/app_handle.hpp"
#include "app/command_table.hpp"
#include "run/run_events.hpp"  // AgentUsage
#include "app/settings.hpp"

namespace vostrel {

// ---------------------------------------------------------------------------
// Providers and capability

enum class AgentProvider : std::uint8_t { Claude = 0, Codex = 1, Gemini = 2, OpenClaw = 3, Custom = 4 };

// Lower-cases the text and compares it exactly with "codex", "gemini",
// "openclaw", "custom"; anything else (the empty text included) is Claude.
AgentProvider parse_provider(std::string_view text);
// "claude", "codex", "gemini", "openclaw", "custom": what agent-usage carries.
std::string_view provider_name(AgentProvider p);
// "Claude", "Codex", "Gemini", "OpenClaw", "Custom": what agent-auth-fallback carries.
std::string_view display_name(AgentProvider p);

enum class Capability : std::uint8_t { Readonly = 0, Standard = 1, Full = 2 };

// Absent → Standard; lower-cased "readonly" → Readonly, "full" → Full, else Standard.
Capability parse_capability(std::optional<std::string_view> text);

// True exactly for the four characters "plan" (case-sensitive, no trimming).
bool is_plan_mode(std::optional<std::string_view> execution_mode);

// A network key is usable when it starts with the service's key prefix ("vs_");
// the prefix alone is usable. An unusable key is dropped without a message.
bool is_usable_network_key(std::string_view key);

// Lower-casing for the comparisons of this module (provider and capability
// names, the failure phrases). Every name and phrase compared is ASCII, so only
// characters whose lower case is ASCII matter: A-Z and U+212A KELVIN SIGN ("k").
// Everything else is kept byte for byte, which keeps the result valid UTF-8.
std::string lower_for_match(std::string_view text);

// ---------------------------------------------------------------------------
// Run options

struct RunOptions {
  AgentProvider provider = AgentProvider::Claude;
  Capability capability = Capability::Standard;
  bool plan_mode = false;
  // The run carries a usable network key. Before building the streaming script
  // the dispatch sets it to whether the per-run MCP file was written.
  bool network_tools = false;
  std::optional<std::string> custom_command;
  // Only ever set for Gemini runs.
  std::optional<std::filesystem::path> gemini_policy_path;
};

// Never fails. For a Gemini run it resolves the application-data folder and
// ensures the policy file there (a WARN on target
// vostrel_lib::commands::process_commands when the folder is unknown).
RunOptions build_run_options(const AppHandle& app, std::string_view provider_text,
                             std::optional<std::string> custom_command, std::optional<std::string_view> capability,
                             bool plan_mode, bool network_tools);

// ---------------------------------------------------------------------------
// Keys

// Provider keys that the page sends with one run. Every field is optional; an
// empty text counts as no key in the lookups.
struct ClientApiKeys {
  std::optional<std::string> anthropic;
  std::optional<std::string> openai;
  std::optional<std::string> google;
  std::optional<std::string> custom;

  // Object form (the four fields by name, null = none, other keys ignored, a
  // duplicate key an error) or array form (up to four strings/nulls in field
  // order). The error (AppError::Other) is the reader's description of the fault.
  [[nodiscard]] static Result<ClientApiKeys> from_json_value(const nlohmann::json& j);

  // By lower-cased provider text: claude → anthropic, codex → openai, gemini →
  // google, custom → custom, anything else → none. Empty counts as none.
  std::optional<std::string_view> key_for_provider(std::string_view provider_text) const;

  bool operator==(const ClientApiKeys&) const = default;
};

template <>
struct ArgDecoder<ClientApiKeys> {
  [[nodiscard]] static Result<ClientApiKeys> decode(const nlohmann::json& j) {
    return ClientApiKeys::from_json_value(j);
  }
};

// The stored key, by lower-cased provider text: claude → anthropicApiKey, codex →
// openaiApiKey, gemini → googleApiKey; custom and anything else → none. Empty
// counts as none. (AppSettings::key_for_provider in the settings' own terms.)
std::optional<std::string_view> stored_key_for_provider(const AppSettings& settings, std::string_view provider_text);

// The client key when the run sent one for the provider, else the stored key.
std::optional<std::string> resolve_provider_api_key(std::string_view provider_text,
                                                    const std::optional<ClientApiKeys>& keys,
                                                    const AppSettings& settings);

// The variable a command line reads its key from: ANTHROPIC_API_KEY (claude),
// OPENAI_API_KEY (codex), GEMINI_API_KEY (gemini); none for openclaw and custom.
std::optional<std::string_view> key_variable_for(AgentProvider p);

// ---------------------------------------------------------------------------
// Command lines
//
// Request texts never enter a script. The prompt, the system prompt and the MCP
// file's path reach the child in the environment (the names below) and the
// script expands them only inside double quotes, so each arrives at the tool as
// one argument whatever it holds. The one request text written into a script is
// a session id, and only when it is ASCII letters, digits and "-".

inline constexpr std::string_view kPromptVar = "VOSTREL_PROMPT";
inline constexpr std::string_view kSystemVar = "VOSTREL_SYSTEM";
inline constexpr std::string_view kMcpConfigVar = "VOSTREL_MCP_CONFIG";
inline constexpr std::string_view kSystemFileVar = "VOSTREL_SYSTEM_FILE";

// How a run's prompt and system prompt reach the tool. Inline (the default):
// in VOSTREL_PROMPT and VOSTREL_SYSTEM, expanded into the command line. A text
// that would take a start past the system's limits (platform::StartLimits)
// cannot travel so; each tool reads its prompt from standard input instead:
//   - prompt_on_stdin: the child's standard input is a file holding the text
//     the tool would have had as its prompt argument (for Codex and Gemini the
//     system prompt, a blank line and the prompt), and the command line names
//     none: Claude reads standard input when it has no prompt argument, Codex
//     with "-" as its prompt, Gemini with an empty -p (it puts standard input
//     ahead of the -p text, and uses it alone when that is empty);
//   - system_from_file (Claude only): the system prompt is in a file that
//     VOSTREL_SYSTEM_FILE names, passed with --append-system-prompt-file.
// A text that moved to a file leaves its variable empty. A custom command gets
// no handover: it reads VOSTREL_PROMPT itself, so a prompt too long for it
// refuses the run.
struct TextHandover {
  bool prompt_on_stdin = false;
  bool system_from_file = false;
};

// The ten-line preamble ahead of every script but OpenClaw's (457 bytes, no
// trailing newline): loads nvm and the user's start-up files so their tools are
// on PATH.
extern const std::string_view SHELL_PREAMBLE;
// The content of "gemini-agent-policy.toml" (346 bytes, ends with a newline).
extern const std::string_view GEMINI_POLICY_TOML;
inline constexpr std::string_view kGeminiPolicyFileName = "gemini-agent-policy.toml";

struct AgentScript {
  std::string script;                       // for `bash -c`
  std::optional<std::string> key_variable;  // the provider's key variable, or none
  // Set when the run must not start: a custom command whose {prompt} stands
  // where no expansion can pass the prompt unchanged. A whole sentence.
  std::optional<std::string> refused;
};

using EnvVar = std::pair<std::string, std::string>;

// The variables a run's child gets on top of the program's own environment, in
// the order they are set: VOSTREL_PROMPT, VOSTREL_SYSTEM (both even when
// empty), the key variable when given, then `extra` in order (VOSTREL_MCP_CONFIG).
std::vector<EnvVar> agent_environment(std::string prompt, std::string system_prompt, std::optional<EnvVar> key_variable,
                                      std::vector<EnvVar> extra = {});

// Streaming runs. `resume_session_id` is the request's sessionId as sent (an
// empty or unsafe id is refused with a WARN and the run starts a fresh session;
// continue_session is then not consulted).
AgentScript build_agent_stream_script(const RunOptions& options, bool has_system_prompt,
                                      std::optional<std::string_view> resume_session_id, bool continue_session,
                                      TextHandover handover = {});

// The non-streaming run (and the streaming builder for OpenClaw and Custom). A
// custom command's "{prompt}" placeholders become expansions of VOSTREL_PROMPT
// that fit the context bash reads them in, so the prompt arrives as one
// argument, whole and unchanged: bare, in '...', "...", $'...', $(...) and
// `...` (each a fresh context), in the body of a here-document whose delimiter
// is unquoted; one in a comment is left as written. Where no expansion can do
// that (inside ${...} or arithmetic, after a backslash, in a quoted
// here-document or its delimiter, in nested backquotes, after a case inside
// $(...), in a construct never closed) the script is refused.
AgentScript build_agent_script(const RunOptions& options, TextHandover handover = {});

// "gemini --approval-mode <mode>" plus, unless the mode is yolo, the policy file
// as a single-quoted argument (a WARN when there is none).
std::string gemini_command(const RunOptions& options);

// Ensures `folder`/gemini-agent-policy.toml holds exactly GEMINI_POLICY_TOML,
// rewriting it (atomically) only when it differs. None, with a WARN, when the
// folder or the file cannot be written.
std::optional<std::filesystem::path> ensure_gemini_policy(const std::filesystem::path& folder);

// ---------------------------------------------------------------------------
// Output stream parser
//
// One parser per attempt (the first run and the fallback retry each make their
// own). Claude lines are stream-json objects; other providers write plain text.
//
// Claude Code reports API failures (a bad key, a refused connection, a server
// error) not on standard error but on standard output: an assistant message
// that it marks as an API error and whose text is the error, then a `result`
// line with "is_error": true, and exit code 1. So that such a run is not shown
// as a reply, the text of a marked message is held back in the parser until the
// `result` line says whether it was an error:
//   - result with is_error false: the held text comes out as that line's `text`;
//   - result with is_error true: the held text is dropped and `result_error`
//     carries the error text (the result's "result", else the held text, else
//     its "errors"), which the failure classification reads with stderr;
//   - output ends without a result: the worker calls `finish` and treats what
//     it returns as the text of one more line.
// A marked message that is a too-old report is not held: it comes out as text
// at once, so the worker ends the run with the too-old message even when no
// result line follows. Every other whole message comes out as it arrives (until
// partial text came: then whole messages repeat it and give no text), and
// partial text (stream_event deltas) is never held.

struct StreamParser {
  explicit StreamParser(AgentProvider p) : provider(p) {}
  bool deltas_seen = false;
  AgentProvider provider;
  std::string held_text;  // API-error message text awaiting the result line
};

struct StreamLine {
  std::string text;  // may be empty: nothing to show
  std::optional<std::string> session_id;
  std::optional<AgentUsage> usage;
  // Set by a Claude `result` line with "is_error": true: the run failed and
  // this is what the agent said about it (possibly empty).
  std::optional<std::string> result_error;
};

// `line` is one output line without its "\n" / "\r\n", valid UTF-8. Never fails:
// a line that is not JSON is plain text.
StreamLine parse_stream_line(StreamParser& state, std::string_view line);

// Held text that no result line resolved (the output ended first); empties it.
std::string finish(StreamParser& state);

// ---------------------------------------------------------------------------
// Failure classification and messages

// The text the page recognises a too-old Claude Code by; byte for byte.
std::string_view cli_too_old_message();

// The lower-cased text holds one of the twelve authentication phrases.
bool is_auth_error(std::string_view text);
// "claude_code_version_too_old", or both "does not support this model" and
// "or newer is required", in the lower-cased text.
bool is_cli_too_old(std::string_view text);
// A too-old report on standard output: the text, leading white space removed,
// begins with "API Error" and is_cli_too_old holds.
bool is_cli_too_old_report(std::string_view text);
// "command not found" or "not recognized", case-sensitive.
bool is_not_installed(std::string_view text);

// The meaningful lines of a standard-error text: trimmed, without empty lines,
// stack frames ("at ..."), position markers ("^...") and lone braces.
std::vector<std::string_view> stderr_lines(std::string_view text);
// The last three meaningful lines joined by "\n", cut to 500 characters + "…".
std::string summarize_stderr(std::string_view text);

// The exit code as a signed decimal, "?" when the process has none.
std::string exit_code_text(std::optional<int> code);

// Per provider (OpenClaw has none: it never reaches a command line).
std::string_view auth_hint(AgentProvider p);
std::string_view not_installed_text(AgentProvider p);
// "CLI auth expired — using fallback API key. " + the provider's hint.
std::string auth_fallback_message(AgentProvider p);

// Inputs of the classification of a streaming command-line run that exited with
// a non-zero code without having emitted text.
struct CliFailure {
  std::string_view stderr_text;   // what the stderr collector kept
  std::string_view result_error;  // StreamLine::result_error of the run, if any
  std::optional<int> exit_code;
  AgentProvider provider = AgentProvider::Claude;
  bool has_key_variable = false;
  bool has_fallback_key = false;
  bool client_key_sent = false;
};

struct StartAuthFallback {};
// Either hand over to the fallback retry or end with this message. The tests
// read standard error followed by the result error text (a line of its own).
std::variant<StartAuthFallback, std::string> classify_cli_failure(const CliFailure& f);

}  // namespace vostrel
