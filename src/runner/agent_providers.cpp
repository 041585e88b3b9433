#include "runner/agent_providers.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "build_config.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"

namespace vostrel {

using nlohmann::json;

namespace {

constexpr std::string_view kLogTarget = "vostrel_lib::agent_providers";
constexpr std::string_view kDispatchLogTarget = "vostrel_lib::commands::process_commands";

// Everything that differs by provider, indexed by AgentProvider. OpenClaw never
// reaches a command line, so it has no key variable and no failure texts.
struct ProviderInfo {
  std::string_view name, display_name, key_variable, auth_hint, not_installed;
};

constexpr std::array<ProviderInfo, 5> kProviders{{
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

const ProviderInfo& info(AgentProvider p) { return kProviders[static_cast<std::size_t>(p)]; }

// Unicode White_Space, the set that trimming a text of white space means.
std::size_t whitespace_len_at(std::string_view s, std::size_t i) {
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

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto n = whitespace_len_at(s, i);
    if (n == 0) break;
    i += n;
  }
  return s.substr(i);
}

// Trims white space at the end: walk back to the start of each character.
std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    if (whitespace_len_at(s, start) != s.size() - start) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

std::optional<std::string_view> non_empty(const std::optional<std::string>& v) {
  if (!v || v->empty()) return std::nullopt;
  return std::string_view(*v);
}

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

// ---------------------------------------------------------------------------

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
  return AgentProvider::Claude;
}

std::string_view provider_name(AgentProvider p) { return info(p).name; }

std::string_view display_name(AgentProvider p) { return info(p).display_name; }

Capability parse_capability(std::optional<std::string_view> text) {
  auto lower = lower_for_match(text.value_or("standard"));
  if (lower == "readonly") return Capability::Readonly;
  if (lower == "full") return Capability::Full;
  return Capability::Standard;
}

bool is_plan_mode(std::optional<std::string_view> execution_mode) { return execution_mode == "plan"; }

bool is_usable_network_key(std::string_view key) { return key.starts_with(build::kKeyPrefix); }

RunOptions build_run_options(const AppHandle& app, std::string_view provider_text,
                             std::optional<std::string> custom_command, std::optional<std::string_view> capability,
                             bool plan_mode, bool network_tools) {
  RunOptions o;
  o.provider = parse_provider(provider_text);
  if (o.provider == AgentProvider::Gemini) {
    auto dir = app.app_data_dir();
    if (dir)
      o.gemini_policy_path = ensure_gemini_policy(*dir);
    else
      logger(kDispatchLogTarget)->warn("No app data dir for the Gemini plan-mode guard: {}", dir.error());
  }
  o.capability = parse_capability(capability);
  o.custom_command = std::move(custom_command);
  o.plan_mode = plan_mode;
  o.network_tools = network_tools;
  return o;
}

// ---------------------------------------------------------------------------
// Keys

std::expected<ClientApiKeys, std::string> ClientApiKeys::from_json_value(const json& j) {
  static constexpr std::array<std::string_view, 4> fields{"anthropic", "openai", "google", "custom"};
  ClientApiKeys keys;
  std::array<std::optional<std::string>*, 4> slots{&keys.anthropic, &keys.openai, &keys.google, &keys.custom};
  auto take = [](const json& v, std::string_view field,
                 std::optional<std::string>& slot) -> std::expected<void, std::string> {
    if (v.is_null()) return {};
    if (!v.is_string())
      return std::unexpected(fmt::format("invalid type: {}, expected a string for field `{}`", v.type_name(), field));
    slot = v.get<std::string>();
    return {};
  };
  if (j.is_array()) {
    if (j.size() > fields.size())
      return std::unexpected(fmt::format("invalid length {}, expected struct ClientApiKeys with 4 elements", j.size()));
    for (std::size_t i = 0; i < j.size(); ++i)
      if (auto r = take(j[i], fields[i], *slots[i]); !r) return std::unexpected(r.error());
    return keys;
  }
  if (!j.is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected struct ClientApiKeys", j.type_name()));
  // Of two equal keys the JSON reader has already kept the last; there is no
  // duplicate left to see here.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto it = j.find(fields[i]);
    if (it == j.end()) continue;
    if (auto r = take(*it, fields[i], *slots[i]); !r) return std::unexpected(r.error());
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
  return std::nullopt;
}

std::optional<std::string> resolve_provider_api_key(std::string_view provider_text,
                                                    const std::optional<ClientApiKeys>& keys,
                                                    const AppSettings& settings) {
  if (keys)
    if (auto k = keys->key_for_provider(provider_text)) return std::string(*k);
  if (auto k = stored_key_for_provider(settings, provider_text)) return std::string(*k);
  return std::nullopt;
}

std::optional<std::string_view> key_variable_for(AgentProvider p) {
  auto v = info(p).key_variable;
  return v.empty() ? std::nullopt : std::optional(v);
}

// ---------------------------------------------------------------------------
// Command lines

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

const std::string_view GEMINI_POLICY_TOML =
    "# Written by Vostrel. Loaded only for Vostrel agent runs (gemini --admin-policy).\n"
    "# Headless Gemini leaves plan mode in YOLO, so plan mode is off for agents that\n"
    "# are not allowed full access.\n"
    "[[rule]]\n"
    "toolName = [\"enter_plan_mode\", \"exit_plan_mode\"]\n"
    "decision = \"deny\"\n"
    "priority = 999\n"
    "denyMessage = \"Plan mode is disabled for this Vostrel agent.\"\n";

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
    cmd += single_quoted(decode_utf8_lossy(o.gemini_policy_path->native()));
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

std::optional<std::filesystem::path> ensure_gemini_policy(const std::filesystem::path& folder) {
  auto path = folder / kGeminiPolicyFileName;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.bad() && current == GEMINI_POLICY_TOML) return path;
    }
  }
  auto written = write_file_atomic(path, GEMINI_POLICY_TOML, {.mode = 0644});
  if (written) return path;
  logger(kLogTarget)->warn("Could not write the Gemini plan-mode guard to {}: {}", path.string(), written.error());
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Output stream parser

namespace {

const json* member(const json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> unsigned_member(const json& j, std::string_view key) {
  auto* v = member(j, key);
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

std::optional<AgentUsage> read_usage(const json& line) {
  auto* usage = member(line, "usage");
  if (!usage) return std::nullopt;
  auto input = unsigned_member(*usage, "input_tokens");
  auto output = unsigned_member(*usage, "output_tokens");
  if (!input && !output) return std::nullopt;
  AgentUsage u;
  if (input) {
    u.input_tokens = *input + unsigned_member(*usage, "cache_creation_input_tokens").value_or(0) +
                     unsigned_member(*usage, "cache_read_input_tokens").value_or(0);
  }
  u.output_tokens = output.value_or(0);
  if (auto* cost = member(line, "total_cost_usd"); cost && cost->is_number()) u.cost_usd = cost->get<double>();
  if (auto* model = member(line, "model"); model && model->is_string()) {
    u.model = model->get<std::string>();
  } else if (auto* mu = member(line, "modelUsage"); mu && mu->is_object() && !mu->empty()) {
    u.model = mu->begin().key();  // object keys are kept in byte-wise order
  }
  return u;
}

void plain_text(std::string_view line, StreamLine& out) {
  if (!trim(line).empty()) {
    out.text.assign(line);
    out.text += '\n';
  }
}

std::string whole_message_text(const json& content) {
  std::string text;
  for (const auto& block : content) {
    auto* type = member(block, "type");
    auto* t = member(block, "text");
    if (type && type->is_string() && *type == "text" && t && t->is_string()) text += t->get_ref<const std::string&>();
  }
  return text;
}

// The assistant message Claude Code makes up itself to report a failed API call
// (a rejected key, a refused connection, a server error, a too-old CLI): 2.1
// marks it "is_api_error_message": true; older versions give it an `error` code
// and the "<synthetic>" model. Its text is the failure, not a reply.
bool is_api_error_message(const json& line) {
  if (auto* marked = member(line, "is_api_error_message"); marked && marked->is_boolean()) return marked->get<bool>();
  auto* error = member(line, "error");
  auto* message = member(line, "message");
  auto* model = message ? member(*message, "model") : nullptr;
  return error && error->is_string() && model && model->is_string() && *model == "<synthetic>";
}

// What a failed result says about itself: its "result", else the message held
// back before it, else its "errors".
std::string result_error_text(const json& line, std::string& held) {
  if (auto* r = member(line, "result"); r && r->is_string() && !r->get_ref<const std::string&>().empty())
    return r->get<std::string>();
  if (!held.empty()) return std::move(held);
  std::string joined;
  if (auto* errors = member(line, "errors"); errors && errors->is_array()) {
    for (const auto& e : *errors) {
      if (!e.is_string()) continue;
      if (!joined.empty()) joined += '\n';
      joined += e.get_ref<const std::string&>();
    }
  }
  return joined;
}

}  // namespace

StreamLine parse_stream_line(StreamParser& state, std::string_view line) {
  StreamLine out;
  if (state.provider != AgentProvider::Claude) {
    plain_text(line, out);
    return out;
  }
  json j = json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    plain_text(line, out);
    return out;
  }

  if (auto* sid = member(j, "session_id"); sid && sid->is_string()) out.session_id = sid->get<std::string>();
  out.usage = read_usage(j);

  const json* delta = nullptr;
  if (auto* event = member(j, "event")) delta = member(*event, "delta");
  if (!delta) delta = member(j, "delta");
  auto* type = member(j, "type");
  if (auto* t = delta ? member(*delta, "text") : nullptr; t && t->is_string()) {
    out.text = t->get<std::string>();
    state.deltas_seen = true;
  } else if (type && type->is_string() && *type == "stream_event") {
    // partial events without text: nothing to show
  } else {
    const json* content = member(j, "content");
    if (!content)
      if (auto* message = member(j, "message")) content = member(*message, "content");
    if (content && content->is_array() && !state.deltas_seen) {
      std::string text = whole_message_text(*content);
      // A too-old report is not held: the worker ends the run on it at once.
      if (is_api_error_message(j) && !is_cli_too_old_report(text))
        state.held_text += text;
      else
        out.text = std::move(text);
    }
  }

  if (type && type->is_string() && *type == "result") {
    auto* is_error = member(j, "is_error");
    if (is_error && is_error->is_boolean() && is_error->get<bool>()) {
      out.result_error = result_error_text(j, state.held_text);
      state.held_text.clear();
    } else {
      out.text = finish(state) + out.text;
    }
  }
  return out;
}

std::string finish(StreamParser& state) { return std::exchange(state.held_text, {}); }

// ---------------------------------------------------------------------------
// Failure classification and messages

std::string_view cli_too_old_message() {
  return "Your Claude Code CLI is too old for the current model — run `claude update` on this machine, then try "
         "again.";
}

bool is_auth_error(std::string_view text) {
  static constexpr std::array<std::string_view, 12> phrases{"unauthorized",    "authentication", "401",
                                                            "expired",         "login required", "invalid api key",
                                                            "invalid_api_key", "api key",        "not authenticated",
                                                            "auth token",      "token expired",  "credentials"};
  auto lower = lower_for_match(text);
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) { return contains(lower, p); });
}

bool is_cli_too_old(std::string_view text) {
  auto lower = lower_for_match(text);
  return contains(lower, "claude_code_version_too_old") ||
         (contains(lower, "does not support this model") && contains(lower, "or newer is required"));
}

bool is_cli_too_old_report(std::string_view text) {
  return trim_start(text).starts_with("API Error") && is_cli_too_old(text);
}

bool is_not_installed(std::string_view text) {
  return contains(text, "command not found") || contains(text, "not recognized");
}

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
  for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i) {
    if (!joined.empty()) joined += '\n';
    joined += lines[i];
  }
  constexpr std::size_t kMaxChars = 500;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    if ((static_cast<unsigned char>(joined[i]) & 0xC0) == 0x80) continue;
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
  if (!f.result_error.empty()) {
    if (!combined.empty() && !combined.ends_with('\n')) combined += '\n';
    combined += f.result_error;
  }
  bool auth = is_auth_error(combined);
  bool too_old = is_cli_too_old(combined);
  if (auth && !too_old && f.has_key_variable && f.has_fallback_key) return StartAuthFallback{};
  if (too_old) return std::string(cli_too_old_message());
  if (is_not_installed(combined)) return std::string(not_installed_text(f.provider));
  auto code = exit_code_text(f.exit_code);
  if (f.client_key_sent && auth)
    return fmt::format(
        "The client API key for this project was rejected (exit code {}). Update it in the project's credentials.\n{}",
        code, summarize_stderr(combined));
  if (auth)
    return fmt::format("Agent auth expired (exit code {}). {} or add a fallback API key in Settings.\n{}", code,
                       auth_hint(f.provider), summarize_stderr(combined));
  if (trim(combined).empty()) return fmt::format("Agent process exited with code {}", code);
  return fmt::format("Agent process exited with code {}\n{}", code, summarize_stderr(combined));
}

}  // namespace vostrel
