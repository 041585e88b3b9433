// Providers, capability, run options and key resolution.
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

// Output never outgrows the reserve: each byte maps to one, and the Kelvin sign turns three bytes
// into one. "Gemini" gives "gemini".
std::string lower_for_match(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x84' && text[i + 2] == '\xAA') {
      out += 'k';  // U+212A KELVIN SIGN
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

AgentProvider parse_provider(std::string_view text) {
  auto lower = lower_for_match(text);
  if (lower == "codex") return AgentProvider::Codex;
  if (lower == "gemini") return AgentProvider::Gemini;
  if (lower == "openclaw") return AgentProvider::OpenClaw;
  if (lower == "custom") return AgentProvider::Custom;
  // Any unmatched text ends here, so a misspelt name such as "geminii" starts a Claude run instead
  // of failing.
  return AgentProvider::Claude;
}

std::string_view provider_name(AgentProvider p) { return info(p).name; }

std::string_view display_name(AgentProvider p) { return info(p).display_name; }

Capability parse_capability(std::optional<std::string_view> text) {
  // An absent value becomes "standard" before matching, so absent and unknown texts take the same
  // path; "FULL" gives Full.
  auto lower = lower_for_match(text.value_or("standard"));
  if (lower == "readonly") return Capability::Readonly;
  if (lower == "full") return Capability::Full;
  return Capability::Standard;
}

// An empty optional compares unequal to "plan", so a request without a mode is not plan mode.
bool is_plan_mode(std::optional<std::string_view> execution_mode) { return execution_mode == "plan"; }

bool is_usable_network_key(std::string_view key) { return key.starts_with(build::kKeyPrefix); }

RunOptions build_run_options(const AppHandle& app, std::string_view provider_text,
                             std::optional<std::string> custom_command, std::optional<std::string_view> capability,
                             bool plan_mode, bool network_tools) {
  RunOptions o;
  o.provider = parse_provider(provider_text);
  // Only Gemini runs resolve the data folder and write the policy file; other providers leave
  // gemini_policy_path empty.
  if (o.provider == AgentProvider::Gemini) {
    auto dir = app.app_data_dir();
    // Without a folder the run still starts; gemini_command then leaves out --admin-policy and
    // warns, unless the mode is yolo.
    if (dir)
      o.gemini_policy_path = ensure_gemini_policy(*dir);
    else
      logger(kDispatchLogTarget)->warn("No app data dir for the Gemini plan-mode guard: {}", dir.error().message());
  }
  o.capability = parse_capability(capability);
  o.custom_command = std::move(custom_command);
  o.plan_mode = plan_mode;
  o.network_tools = network_tools;
  return o;
}

// Keys

Result<ClientApiKeys> ClientApiKeys::from_json_value(const json& j) {
  // fields and slots share one order, so array element i and object member fields[i] both fill
  // slot i.
  static constexpr std::array<std::string_view, 4> fields{"anthropic", "openai", "google", "custom"};
  ClientApiKeys keys;
  std::array<std::optional<std::string>*, 4> slots{&keys.anthropic, &keys.openai, &keys.google, &keys.custom};
  auto take = [](const json& v, std::string_view field, std::optional<std::string>& slot) -> Result<void> {
    // A null leaves the slot empty; any other non-string, such as 5 for "google", fails with an
    // error that names the field.
    if (v.is_null()) return {};
    if (!v.is_string())
      return std::unexpected(
          AppError::other(fmt::format("invalid type: {}, expected a string for field `{}`", v.type_name(), field)));
    slot = v.get<std::string>();
    return {};
  };
  if (j.is_array()) {
    // More than four elements is an error; fewer leave the later fields empty, so ["k"] sets only
    // anthropic.
    if (j.size() > fields.size())
      return std::unexpected(
          AppError::other(fmt::format("invalid length {}, expected struct ClientApiKeys with 4 elements", j.size())));
    for (std::size_t i = 0; i < j.size(); ++i)
      if (auto r = take(j[i], fields[i], *slots[i]); !r) return std::unexpected(std::move(r.error()));
    return keys;
  }
  if (!j.is_object())
    return std::unexpected(
        AppError::other(fmt::format("invalid type: {}, expected struct ClientApiKeys", j.type_name())));
  // Of two equal keys the JSON reader has already kept the last; there is no
  // duplicate left to see here.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto it = j.find(fields[i]);
    if (it == j.end()) continue;
    if (auto r = take(*it, fields[i], *slots[i]); !r) return std::unexpected(std::move(r.error()));
  }
  return keys;
}

std::optional<std::string_view> ClientApiKeys::key_for_provider(std::string_view provider_text) const {
  auto lower = lower_for_match(provider_text);
  if (lower == "claude") return non_empty(anthropic);
  if (lower == "codex") return non_empty(openai);
  if (lower == "gemini") return non_empty(google);
  if (lower == "custom") return non_empty(custom);
  return std::nullopt;
}

std::optional<std::string_view> stored_key_for_provider(const AppSettings& settings, std::string_view provider_text) {
  auto lower = lower_for_match(provider_text);
  if (lower == "claude") return non_empty(settings.anthropicApiKey);
  if (lower == "codex") return non_empty(settings.openaiApiKey);
  if (lower == "gemini") return non_empty(settings.googleApiKey);
  // Custom has no stored key and ends here with unknown texts, so a custom run only gets a key the
  // page sent.
  return std::nullopt;
}

std::optional<std::string> resolve_provider_api_key(std::string_view provider_text,
                                                    const std::optional<ClientApiKeys>& keys,
                                                    const AppSettings& settings) {
  // A stored key is used only when the page sent no keys, or none or an empty one for this
  // provider.
  if (keys)
    if (auto k = keys->key_for_provider(provider_text)) return std::string(*k);
  if (auto k = stored_key_for_provider(settings, provider_text)) return std::string(*k);
  return std::nullopt;
}

std::optional<std::string_view> key_variable_for(AgentProvider p) {
  // An empty key_variable in the provider table stands for none and becomes nullopt here.
  auto v = info(p).key_variable;
  return v.empty() ? std::nullopt : std::optional(v);
}

}  // namespace vostrel
