// Reading the agents' standard output, line by line. Claude Code's lines are
// JSON, read with simdjson (core/fast_json): this runs once per line of every
// run, and a line is read in a fraction of the time a general JSON tree takes.
#include "runner/agent_providers.hpp"

#include <utility>

#include "core/fast_json.hpp"
#include "runner/provider_table.hpp"

namespace vostrel {

using namespace providers_detail;

namespace {

// What one JSON line says, as far as a run cares. Read without touching the
// parser's state: the reader may run twice over a line (see fast_json::read).
struct LineFacts {
  std::optional<std::string> session_id;
  std::optional<AgentUsage> usage;
  std::optional<std::string> delta_text;    // a streamed piece of text
  bool stream_event = false;                // "type": "stream_event"
  std::optional<std::string> message_text;  // the text blocks of a whole message
  bool api_error_message = false;           // that message reports a failed API call
  bool result = false;                      // "type": "result"
  bool result_is_error = false;             // ... with "is_error": true
  std::string result_text;                  // its "result", when a string
  std::string errors;                       // its "errors", one a line
};

template <class V>
std::optional<std::string> string_member(const V& j, std::string_view key) {
  auto v = j.member(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->string());
}

template <class V>
bool string_member_is(const V& j, std::string_view key, std::string_view expected) {
  auto v = j.member(key);
  return v && v->is_string() && v->string() == expected;
}

template <class V>
std::optional<AgentUsage> read_usage(const V& line) {
  auto usage = line.member("usage");
  if (!usage) return std::nullopt;
  auto count = [&](std::string_view key) -> std::optional<std::uint64_t> {
    auto v = usage->member(key);
    return v ? v->count() : std::nullopt;
  };
  auto input = count("input_tokens");
  auto output = count("output_tokens");
  if (!input && !output) return std::nullopt;
  AgentUsage u;
  if (input)
    u.input_tokens =
        *input + count("cache_creation_input_tokens").value_or(0) + count("cache_read_input_tokens").value_or(0);
  u.output_tokens = output.value_or(0);
  if (auto cost = line.member("total_cost_usd"); cost && cost->is_number()) u.cost_usd = cost->number();
  if (auto model = string_member(line, "model")) {
    u.model = std::move(model);
  } else if (auto mu = line.member("modelUsage")) {
    if (auto first = mu->least_key()) u.model = std::string(*first);
  }
  return u;
}

template <class V>
std::string whole_message_text(const V& content) {
  std::string text;
  content.for_each_element([&](const V& block) {
    if (!string_member_is(block, "type", "text")) return;
    if (auto t = block.member("text"); t && t->is_string()) text += t->string();
  });
  return text;
}

// The assistant message Claude Code makes up itself to report a failed API call
// (a rejected key, a refused connection, a server error, a too-old CLI): 2.1
// marks it "is_api_error_message": true; older versions give it an `error` code
// and the "<synthetic>" model. Its text is the failure, not a reply.
template <class V>
bool is_api_error_message(const V& line) {
  if (auto marked = line.member("is_api_error_message"); marked && marked->is_bool()) return marked->boolean();
  auto error = line.member("error");
  auto message = line.member("message");
  return error && error->is_string() && message && string_member_is(*message, "model", "<synthetic>");
}

template <class V>
LineFacts read_facts(const V& j, bool want_message_text) {
  LineFacts f;
  f.session_id = string_member(j, "session_id");
  f.usage = read_usage(j);

  std::optional<V> delta;
  if (auto event = j.member("event")) delta = event->member("delta");
  if (!delta) delta = j.member("delta");
  auto type = j.member("type");
  const bool typed = type && type->is_string();
  if (delta) f.delta_text = string_member(*delta, "text");
  f.stream_event = typed && type->string() == "stream_event";
  if (!f.delta_text && !f.stream_event && want_message_text) {
    auto content = j.member("content");
    if (!content)
      if (auto message = j.member("message")) content = message->member("content");
    if (content && content->is_array()) {
      f.message_text = whole_message_text(*content);
      f.api_error_message = is_api_error_message(j);
    }
  }

  f.result = typed && type->string() == "result";
  if (f.result) {
    auto is_error = j.member("is_error");
    f.result_is_error = is_error && is_error->is_bool() && is_error->boolean();
  }
  if (f.result_is_error) {
    f.result_text = string_member(j, "result").value_or(std::string());
    if (auto errors = j.member("errors"); errors && errors->is_array()) {
      errors->for_each_element([&](const V& e) {
        if (!e.is_string()) return;
        if (!f.errors.empty()) f.errors += '\n';
        f.errors += e.string();
      });
    }
  }
  return f;
}

void plain_text(std::string_view line, StreamLine& out) {
  if (!trim(line).empty()) {
    out.text.reserve(line.size() + 1);
    out.text.assign(line);
    out.text += '\n';
  }
}

}  // namespace

StreamLine parse_stream_line(StreamParser& state, std::string_view line) {
  StreamLine out;
  if (state.provider != AgentProvider::Claude) {
    plain_text(line, out);
    return out;
  }
  auto facts = fast_json::read(line, [&](const auto& root) { return read_facts(root, !state.deltas_seen); });
  if (!facts) {
    plain_text(line, out);
    return out;
  }
  LineFacts& f = *facts;
  out.session_id = std::move(f.session_id);
  out.usage = std::move(f.usage);

  if (f.delta_text) {
    out.text = std::move(*f.delta_text);
    state.deltas_seen = true;
  } else if (f.message_text) {
    // A too-old report is not held: the worker ends the run on it at once.
    if (f.api_error_message && !is_cli_too_old_report(*f.message_text))
      state.held_text += *f.message_text;
    else
      out.text = std::move(*f.message_text);
  }

  if (f.result_is_error) {
    // What a failed result says about itself: its "result", else the message
    // held back before it, else its "errors".
    if (!f.result_text.empty())
      out.result_error = std::move(f.result_text);
    else if (!state.held_text.empty())
      out.result_error = std::move(state.held_text);
    else
      out.result_error = std::move(f.errors);
    state.held_text.clear();
  } else if (f.result) {
    out.text = finish(state) + out.text;
  }
  return out;
}

std::string finish(StreamParser& state) { return std::exchange(state.held_text, {}); }

}  // namespace vostrel
