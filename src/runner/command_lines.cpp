// The bash scripts that start each agent command line.
#include "runner/agent_providers.hpp"

#include <algorithm>
#include <array>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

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

// The prompt argument of a Codex or Gemini line, and what takes its place when
// the text comes on standard input: Codex reads it for "-", Gemini for an
// empty -p.
std::string_view prompt_argument(bool has_system_prompt, TextHandover how, std::string_view stdin_form) {
  if (how.prompt_on_stdin) return stdin_form;
  return has_system_prompt ? kSystemAndPromptArg : kPromptArg;
}
constexpr std::string_view kCodexStdin = "-";
constexpr std::string_view kGeminiStdin = R"("")";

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

// Replaces every "{prompt}" of a custom command with an expansion of
// VOSTREL_PROMPT that bash turns into exactly the prompt where it stands: a
// quoted expansion where it stands bare, `${VOSTREL_PROMPT}` inside double
// quotes and here-document bodies (an unquoted one there would be split into
// words and globbed), and inside single quotes a quoted expansion spliced
// between the closed and reopened quotes (where it would otherwise be the
// literal text "$VOSTREL_PROMPT"). The prompt's own text never enters the script.
//
// The command is read as bash reads it, context by context: quotes, escapes,
// comments (whose apostrophes quote nothing), $(...) and `...` (fresh contexts,
// also inside double quotes; a backquoted command is found by its closing
// backquote first, as bash does), ${...}, arithmetic, and here-documents (the
// lines after the one that names them). A placeholder where no expansion gives
// the prompt unchanged refuses the command.
class PromptPlaceholders {
 public:
  explicit PromptPlaceholders(std::string_view cmd) : in_(cmd) {}

  // The rewritten command, or the sentence that refuses it.
  std::expected<std::string, std::string> rewrite() && {
    if (!command(0)) open_at_end();
    if (refused_)
      return std::unexpected(
          fmt::format("The custom command cannot run: its {{prompt}} stands {}, where the prompt cannot be passed "
                      "unchanged. Write {{prompt}} as a word of its own or inside quotes.",
                      *refused_));
    return std::move(out_);
  }

 private:
  static constexpr std::string_view kPlaceholder = "{prompt}";
  enum class Ctx { Bare, Double, Single, AnsiC };

  bool at(std::string_view s) const { return in_.substr(i_).starts_with(s); }
  bool more() const { return i_ < in_.size(); }
  char peek(std::size_t ahead = 0) const { return i_ + ahead < in_.size() ? in_[i_ + ahead] : '\0'; }
  void copy(std::size_t n = 1) {
    n = std::min(n, in_.size() - i_);
    out_.append(in_.substr(i_, n));
    i_ += n;
  }
  void refuse(std::string_view where) {
    if (!refused_) refused_ = std::string(where);
  }
  void open_at_end() {
    if (seen_) refuse("in a quote, substitution or here-document that is never closed");
  }

  // At a placeholder: writes its expansion for `ctx` (or refuses) and moves past it.
  bool placeholder(Ctx ctx) {
    if (!at(kPlaceholder)) return false;
    seen_ = true;
    i_ += kPlaceholder.size();
    if (forbidden_) {
      refuse(forbidden_);
      out_ += kPlaceholder;
      return true;
    }
    switch (ctx) {
      case Ctx::Bare:
        out_ += kPromptArg;
        break;
      case Ctx::Double:
        out_ += "${VOSTREL_PROMPT}";
        break;
      case Ctx::Single:
        out_ += "'\"$VOSTREL_PROMPT\"'";
        break;
      case Ctx::AnsiC:
        out_ += "'\"$VOSTREL_PROMPT\"$'";
        break;
    }
    return true;
  }

  // A backslash and what it escapes. A placeholder right after it would have
  // its first character taken by the escape.
  void escape() {
    if (in_.substr(i_ + 1).starts_with(kPlaceholder)) {
      seen_ = true;
      refuse("right after a backslash");
    }
    copy(2);
  }

  // Runs `body` with placeholders refused as `where`.
  template <class F>
  bool forbidding(const char* where, F body) {
    const char* outer = std::exchange(forbidden_, forbidden_ ? forbidden_ : where);
    bool closed = body();
    forbidden_ = outer;
    return closed;
  }

  static bool is_blank(char c) { return c == ' ' || c == '\t'; }
  static bool is_meta(char c) {
    return is_blank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')';
  }

  // Command text up to `close` (')' for $(...), 0 for the whole input), which
  // is copied too. False when the input ends first.
  bool command(char close) {
    bool word_start = true;
    int depth = 0;  // parentheses opened inside this context
    while (more()) {
      if (placeholder(Ctx::Bare)) {
        word_start = false;
        continue;
      }
      const char c = peek();
      if (c == ')' && close == ')') {
        copy();
        if (depth-- == 0) return true;
        word_start = true;
      } else if (c == '#' && word_start) {
        while (more() && peek() != '\n') copy();  // a comment: nothing in it quotes or expands
      } else if (c == '\\') {
        escape();
        word_start = false;
      } else if (c == '\'') {
        if (!single_quoted()) return false;
        word_start = false;
      } else if (c == '"') {
        copy();
        if (!double_quoted()) return false;
        word_start = false;
      } else if (c == '$' || c == '`') {
        if (!dollar_or_backquote()) return false;
        word_start = false;
      } else if (c == '(' && word_start && peek(1) == '(') {
        copy(2);
        if (!forbidding("inside arithmetic", [&] { return arithmetic(); })) return false;
        word_start = false;
      } else if (c == '<' && peek(1) == '<' && peek(2) != '<') {
        copy(2);
        if (peek() == '-') {
          copy();
          heredoc_word(true);
        } else {
          heredoc_word(false);
        }
        word_start = false;
      } else if (c == '\n') {
        copy();
        if (!heredoc_bodies()) return false;
        word_start = true;
      } else if (word_start && close == ')' && at("case") && (is_meta(peek(4)) || peek(4) == '\0')) {
        // A case pattern's ")" would look like the end of the substitution:
        // what follows cannot be read with certainty.
        copy(4);
        forbidden_ = forbidden_ ? forbidden_ : "after a case statement inside $(...)";
        word_start = false;
      } else {
        if (c == '(') ++depth;
        copy();
        word_start = is_meta(c);
      }
    }
    return close == 0;
  }

  // From the opening quote through the closing one.
  bool single_quoted() {
    copy();
    while (more()) {
      if (placeholder(Ctx::Single)) continue;
      if (peek() == '\'') {
        copy();
        return true;
      }
      copy();
    }
    return false;
  }

  // After the opening $' through the closing quote.
  bool ansi_c_quoted() {
    while (more()) {
      if (placeholder(Ctx::AnsiC)) continue;
      if (peek() == '\\') {
        escape();
      } else if (peek() == '\'') {
        copy();
        return true;
      } else {
        copy();
      }
    }
    return false;
  }

  // After the opening quote through the closing one.
  bool double_quoted() {
    while (more()) {
      if (peek() == '"') {
        copy();
        return true;
      }
      if (!expanding_step()) return false;
    }
    return false;
  }

  // One step of text that expands as the inside of double quotes does (there,
  // and in an unquoted here-document's body): a placeholder, an escape, an
  // expansion or a plain character. False when an expansion is refused.
  bool expanding_step() {
    if (placeholder(Ctx::Double)) return true;
    const char c = peek();
    if (c == '\\') {
      escape();
    } else if (c == '$' || c == '`') {
      return dollar_or_backquote();
    } else {
      copy();
    }
    return true;
  }

  // At a "$" or a backquote, in command text or inside double quotes.
  bool dollar_or_backquote() {
    if (peek() == '`') return backquoted();
    const char next = peek(1);
    if (next == '\'') {
      copy(2);
      return ansi_c_quoted();
    }
    if (next == '"') {
      copy(2);
      return double_quoted();
    }
    if (next == '(' && peek(2) == '(') {
      copy(3);
      return forbidding("inside arithmetic", [&] { return arithmetic(); });
    }
    if (next == '(') {
      copy(2);
      return command(')');
    }
    if (next == '[') {
      copy(2);
      return forbidding("inside arithmetic", [&] { return until_bracket(']'); });
    }
    if (next == '{') {
      copy(2);
      return forbidding("inside ${...}", [&] { return until_bracket('}'); });
    }
    // $#, $$, $? ...: the character after "$" is a parameter, never a comment.
    copy(next != '\0' && std::string_view("#$?@*!-0123456789").find(next) != std::string_view::npos ? 2 : 1);
    return true;
  }

  // A backquoted command: bash first finds the closing backquote (a backslash
  // escapes the next character), then reads what lies between as a command.
  bool backquoted() {
    std::size_t j = i_ + 1;
    while (j < in_.size() && in_[j] != '`') j += in_[j] == '\\' ? 2 : 1;
    if (j >= in_.size()) {
      seen_ = seen_ || in_.substr(i_).find(kPlaceholder) != std::string_view::npos;
      copy(in_.size() - i_);
      return false;
    }
    const std::string_view inner = in_.substr(i_ + 1, j - i_ - 1);
    PromptPlaceholders sub(inner);
    sub.forbidden_ = forbidden_;
    if (inner.find("\\`") != std::string_view::npos) sub.forbidden_ = "inside nested backquotes";
    const bool closed = sub.command(0);
    if (!closed) sub.open_at_end();
    seen_ = seen_ || sub.seen_;
    if (sub.refused_) refuse(*sub.refused_);
    out_ += '`';
    out_ += sub.out_;
    out_ += '`';
    i_ = j + 1;
    return true;
  }

  // After "((" or "$((" through the closing "))".
  bool arithmetic() {
    int depth = 0;
    while (more()) {
      placeholder(Ctx::Bare);
      if (!more()) break;
      const char c = peek();
      if (c == ')' && depth == 0 && peek(1) == ')') {
        copy(2);
        return true;
      }
      if (!nested_in_bracket(c, depth)) return false;
    }
    return false;
  }

  // After "${" or "$[" through the matching `close`.
  bool until_bracket(char close) {
    const char open = close == '}' ? '{' : '[';
    int depth = 0;
    while (more()) {
      placeholder(Ctx::Bare);
      if (!more()) break;
      const char c = peek();
      if (c == close && depth == 0) {
        copy();
        return true;
      }
      if (c == open) ++depth;
      if (c == close) --depth;
      if (!nested_in_bracket(c, depth)) return false;
    }
    return false;
  }

  // One step inside ${...} or arithmetic: quotes and substitutions are read
  // whole, so their brackets do not count.
  bool nested_in_bracket(char c, int& depth) {
    if (c == '\\') {
      escape();
    } else if (c == '\'') {
      return single_quoted();
    } else if (c == '"') {
      copy();
      return double_quoted();
    } else if (c == '$' || c == '`') {
      return dollar_or_backquote();
    } else {
      if (c == '(') ++depth;
      if (c == ')') --depth;
      copy();
    }
    return true;
  }

  // The delimiter word after "<<" or "<<-". Any quoting in it keeps the body
  // from being expanded.
  void heredoc_word(bool strip_tabs) {
    while (is_blank(peek())) copy();
    Heredoc doc{{}, false, strip_tabs};
    while (more() && !is_meta(peek())) {
      if (at(kPlaceholder)) {
        seen_ = true;
        refuse("in a here-document delimiter");
      }
      const char c = peek();
      if (c == '\\') {
        doc.quoted = true;
        doc.delimiter += peek(1);
        copy(2);
      } else if (c == '\'' || c == '"') {
        doc.quoted = true;
        copy();
        while (more() && peek() != c) {
          doc.delimiter += peek();
          copy();
        }
        copy();
      } else {
        doc.delimiter += c;
        copy();
      }
    }
    pending_.push_back(std::move(doc));
  }

  // The bodies of the here-documents named on the line just ended, in order.
  bool heredoc_bodies() {
    auto docs = std::exchange(pending_, {});
    for (const Heredoc& doc : docs) {
      for (;;) {
        if (!more()) {
          open_at_end();
          return false;
        }
        std::size_t eol = in_.find('\n', i_);
        std::string_view line = in_.substr(i_, (eol == std::string_view::npos ? in_.size() : eol) - i_);
        std::string_view bare = line;
        if (doc.strip_tabs) bare.remove_prefix(std::min(bare.find_first_not_of('\t'), bare.size()));
        if (bare == doc.delimiter) {
          copy(line.size() + 1);
          break;
        }
        if (doc.quoted) {
          forbidding("in a here-document whose delimiter is quoted", [&] {
            while (more() && peek() != '\n')
              if (!placeholder(Ctx::Bare)) copy();
            return true;
          });
          copy();
          continue;
        }
        // An expanding body: like the inside of double quotes, line by line.
        while (more() && peek() != '\n')
          if (!expanding_step()) return false;
        copy();
      }
    }
    return true;
  }

  struct Heredoc {
    std::string delimiter;
    bool quoted = false;
    bool strip_tabs = false;
  };

  std::string_view in_;
  std::size_t i_ = 0;
  std::string out_;
  std::optional<std::string> refused_;
  const char* forbidden_ = nullptr;  // why a placeholder here is refused
  bool seen_ = false;                // a placeholder was met
  std::vector<Heredoc> pending_;     // named on the current line, bodies to come
};

AgentScript custom_script(const RunOptions& o) {
  std::string cmd =
      (o.custom_command && !trim(*o.custom_command).empty())
          ? *o.custom_command
          : std::string("echo 'No custom command is set for this agent. Add one in Projects.' >&2; exit 2");
  auto line = PromptPlaceholders(cmd).rewrite();
  if (!line) return {"exit 2", std::nullopt, std::move(line.error())};
  return {fmt::format("{}\n{}", SHELL_PREAMBLE, *line), std::nullopt, std::nullopt};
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

AgentScript build_agent_script(const RunOptions& o, TextHandover how) {
  auto key = [&] {
    auto v = key_variable_for(o.provider);
    return v ? std::optional<std::string>(*v) : std::nullopt;
  };
  switch (o.provider) {
    case AgentProvider::Claude:
      // Claude Code reads standard input when it has no prompt argument.
      return {with_preamble(fmt::format("claude --print {}{}", claude_permission_flags(o, false),
                                        how.prompt_on_stdin ? "" : std::string(" ") + std::string(kPromptArg))),
              key()};
    case AgentProvider::Codex:
      return {with_preamble(fmt::format("{} {}", codex_command(o), prompt_argument(false, how, kCodexStdin))), key()};
    case AgentProvider::Gemini:
      return {with_preamble(fmt::format("{} -p {}", gemini_command(o), prompt_argument(false, how, kGeminiStdin))),
              key()};
    case AgentProvider::OpenClaw:
      return {"echo 'OpenClaw uses HTTP — not a CLI provider'", std::nullopt, std::nullopt};
    case AgentProvider::Custom:
      break;
  }
  return custom_script(o);
}

AgentScript build_agent_stream_script(const RunOptions& o, bool has_system_prompt,
                                      std::optional<std::string_view> resume_session_id, bool continue_session,
                                      TextHandover how) {
  switch (o.provider) {
    case AgentProvider::Claude:
      break;
    case AgentProvider::Codex:
      return {
          with_preamble(fmt::format("{} {}", codex_command(o), prompt_argument(has_system_prompt, how, kCodexStdin))),
          std::string(*key_variable_for(o.provider))};
    case AgentProvider::Gemini:
      return {with_preamble(
                  fmt::format("{} -p {}", gemini_command(o), prompt_argument(has_system_prompt, how, kGeminiStdin))),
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
  if (has_system_prompt)
    line += how.system_from_file ? R"( --append-system-prompt-file "$VOSTREL_SYSTEM_FILE")"
                                 : R"( --append-system-prompt "$VOSTREL_SYSTEM")";
  line += ' ';
  line += claude_permission_flags(o, mcp);
  if (!how.prompt_on_stdin) {
    line += ' ';
    line += kPromptArg;
  }
  return {with_preamble(line), std::string(*key_variable_for(o.provider))};
}

}  // namespace vostrel
