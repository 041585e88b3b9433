// The message a failed agent command line ends with.
#include "runner/agent_providers.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "runner/provider_table.hpp"

namespace vostrel {

using nlohmann::json;
using namespace providers_detail;

std::string_view cli_too_old_message() {
  return "Your Claude Code CLI is too old for the current model — run `claude update` on this machine, then try "
         "again.";
}

// Lowercases the text with lower_for_match and matches any phrase anywhere in it, so "HTTP 401" or
// "Your token EXPIRED" both count.
bool is_auth_error(std::string_view text) {
  static constexpr std::array<std::string_view, 12> phrases{"unauthorized",    "authentication", "401",
                                                            "expired",         "login required", "invalid api key",
                                                            "invalid_api_key", "api key",        "not authenticated",
                                                            "auth token",      "token expired",  "credentials"};
  auto lower = lower_for_match(text);
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) { return contains(lower, p); });
}

// Either the explicit error code, or both halves of the unsupported-model message; one half alone
// is not enough.
bool is_cli_too_old(std::string_view text) {
  auto lower = lower_for_match(text);
  return contains(lower, "claude_code_version_too_old") ||
         (contains(lower, "does not support this model") && contains(lower, "or newer is required"));
}

// Only text that starts, after leading whitespace, with "API Error" counts, so ordinary output
// that merely quotes the too-old phrases is not taken for the report.
bool is_cli_too_old_report(std::string_view text) {
  return trim_start(text).starts_with("API Error") && is_cli_too_old(text);
}

bool is_not_installed(std::string_view text) {
  return contains(text, "command not found") || contains(text, "not recognized");
}

// A trailing '\r' is dropped only when a newline followed; blank lines, lines starting "at " or
// "^", and lone braces are skipped, so "Error: x\r\n  at f (a.js:1)\n}" yields just "Error: x".
std::vector<std::string_view> stderr_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.starts_with("at ") || line.starts_with('^') || line == "{" || line == "}") continue;
    lines.push_back(line);
  }
  return lines;
}

std::string summarize_stderr(std::string_view text) {
  auto lines = stderr_lines(text);
  std::string joined;
  // Only the last three kept lines survive: with five lines the loop starts at index 2.
  for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i) {
    if (!joined.empty()) joined += '\n';
    joined += lines[i];
  }
  constexpr std::size_t kMaxChars = 500;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    // Continuation bytes are skipped, so chars counts code points and the cut always falls on a
    // lead byte, never inside a character.
    if ((static_cast<unsigned char>(joined[i]) & 0xC0) == 0x80) continue;
    // This fires on the lead byte of the 501st code point, so exactly 500 are kept before the
    // ellipsis; shorter text is returned whole.
    if (chars++ == kMaxChars) {
      joined.resize(i);
      joined += "…";
      break;
    }
  }
  return joined;
}

std::string exit_code_text(std::optional<int> code) { return code ? std::to_string(*code) : std::string("?"); }

std::string_view auth_hint(AgentProvider p) { return info(p).auth_hint; }

std::string_view not_installed_text(AgentProvider p) { return info(p).not_installed; }

std::string auth_fallback_message(AgentProvider p) {
  return fmt::format("CLI auth expired — using fallback API key. {}", auth_hint(p));
}

std::variant<StartAuthFallback, std::string> classify_cli_failure(const CliFailure& f) {
  // Claude Code reports API failures in its result line, not on standard error.
  std::string combined(f.stderr_text);
  // The result line goes after standard error on a line of its own, so both feed every check
  // below.
  if (!f.result_error.empty()) {
    if (!combined.empty() && !combined.ends_with('\n')) combined += '\n';
    combined += f.result_error;
  }
  bool auth = is_auth_error(combined);
  bool too_old = is_cli_too_old(combined);
  // A too-old CLI never takes the fallback even when auth phrases also appear; the retry also
  // needs a key variable for the provider and a stored fallback key.
  if (auth && !too_old && f.has_key_variable && f.has_fallback_key) return StartAuthFallback{};
  if (too_old) return std::string(cli_too_old_message());
  if (is_not_installed(combined)) return std::string(not_installed_text(f.provider));
  auto code = exit_code_text(f.exit_code);
  // When the run already carried the project's own key, the rejection is blamed on that key rather
  // than on the CLI sign-in.
  if (f.client_key_sent && auth)
    return fmt::format(
        "The client API key for this project was rejected (exit code {}). Update it in the project's credentials.\n{}",
        code, summarize_stderr(combined));
  if (auth)
    return fmt::format("Agent auth expired (exit code {}). {} or add a fallback API key in Settings.\n{}", code,
                       auth_hint(f.provider), summarize_stderr(combined));
  // Whitespace-only output gives the bare exit message with no summary.
  if (trim(combined).empty()) return fmt::format("Agent process exited with code {}", code);
  return fmt::format("Agent process exited with code {}\n{}", code, summarize_stderr(combined));
}

}  // namespace vostrel
