// The agent stream line reader as it was written over nlohmann alone, kept for
// the differential test of the simdjson reader: both must give the same result
// for every line.
#include "reference_parsers.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "runner/provider_table.hpp"

namespace vostrel {

using nlohmann::json;
using namespace providers_detail;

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

StreamLine reference_parse_stream_line(StreamParser& state, std::string_view line) {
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
      out.text = std::exchange(state.held_text, {}) + out.text;
    }
  }
  return out;
}

}  // namespace vostrel
