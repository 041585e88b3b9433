// The policy file that keeps headless Gemini out of plan mode.
#include "runner/agent_providers.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "core/log.hpp"
#include "core/path_text.hpp"
#include "core/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "runner/provider_table.hpp"

namespace vostrel {

using nlohmann::json;
using namespace providers_detail;

// The exact bytes written to the policy file; an existing file is kept only when it matches them
// byte for byte.
const std::string_view GEMINI_POLICY_TOML =
    "# Written by Vostrel. Loaded only for Vostrel agent runs (gemini --admin-policy).\n"
    "# Headless Gemini leaves plan mode in YOLO, so plan mode is off for agents that\n"
    "# are not allowed full access.\n"
    "[[rule]]\n"
    "toolName = [\"enter_plan_mode\", \"exit_plan_mode\"]\n"
    "decision = \"deny\"\n"
    "priority = 999\n"
    "denyMessage = \"Plan mode is disabled for this Vostrel agent.\"\n";

// Returns the policy file's path, rewriting the file atomically with mode 0644 whenever it is
// missing or differs; when the write fails it logs a warning and returns nullopt.
std::optional<std::filesystem::path> ensure_gemini_policy(const std::filesystem::path& folder) {
  auto path = folder / kGeminiPolicyFileName;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A read error or any difference in content, even in a comment line, falls through to the
      // rewrite.
      if (!in.bad() && current == GEMINI_POLICY_TOML) return path;
    }
  }
  auto written = write_file_atomic(path, GEMINI_POLICY_TOML, {.mode = 0644});
  if (written) return path;
  logger(kLogTarget)
      ->warn("Could not write the Gemini plan-mode guard to {}: {}", path_text_utf8(path), written.error().message());
  return std::nullopt;
}

}  // namespace vostrel
