// What the runner's provider files share: the log targets, the table of what
// differs by provider, and the text helpers of white space and keys.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "runner/agent_providers.hpp"

namespace vostrel::providers_detail {

inline constexpr std::string_view kLogTarget = "vostrel_lib::agent_providers";
inline constexpr std::string_view kDispatchLogTarget = "vostrel_lib::commands::process_commands";

// Everything that differs by provider, indexed by AgentProvider. OpenClaw never
// reaches a command line, so it has no key variable and no failure texts.
struct ProviderInfo {
  std::string_view name, display_name, key_variable, auth_hint, not_installed;
};

inline constexpr std::array<ProviderInfo, 5> kProviders{{
    {"claude", "Claude", "ANTHROPIC_API_KEY", "Run `claude login` to restore local auth",
     "Agent CLI (Claude Code) is not installed or not on PATH.\n"
     "Install it with: npm install -g @anthropic-ai/claude-code\nThen restart Vostrel."},
    {"codex", "Codex", "OPENAI_API_KEY", "Run `codex auth` to restore local auth",
     "Agent CLI (Codex) is not installed or not on PATH.\n"
     "Install it with: npm install -g @openai/codex\nThen restart Vostrel."},
    {"gemini", "Gemini", "GEMINI_API_KEY", "Run `gemini auth login` to restore local auth",
     "Agent CLI (Gemini) is not installed or not on PATH.\n"
     "Install it with: npm install -g @google/gemini-cli\nThen restart Vostrel."},
    {"openclaw", "OpenClaw", "", "", ""},
    {"custom", "Custom", "", "Re-authenticate your agent CLI",
     "Custom agent command not found. Verify the command is installed and on PATH."},
}};

inline const ProviderInfo& info(AgentProvider p) { return kProviders[static_cast<std::size_t>(p)]; }

// Unicode White_Space, the set that trimming a text of white space means.
inline std::size_t whitespace_len_at(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0xC2) return 0;
  auto cp_at = [&](std::size_t n) -> char32_t {
    if (i + n > s.size()) return 0;
    char32_t cp = c & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
  };
  std::size_t n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  char32_t cp = cp_at(n);
  bool ws = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
            cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return ws ? n : 0;
}

inline std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto n = whitespace_len_at(s, i);
    if (n == 0) break;
    i += n;
  }
  return s.substr(i);
}

// Trims white space at the end: walk back to the start of each character.
inline std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    if (whitespace_len_at(s, start) != s.size() - start) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

inline bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

inline std::optional<std::string_view> non_empty(const std::optional<std::string>& v) {
  if (!v || v->empty()) return std::nullopt;
  return std::string_view(*v);
}

}  // namespace vostrel::providers_detail
