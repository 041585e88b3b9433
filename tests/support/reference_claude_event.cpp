// The Anthropic stream's event reader as it was written over nlohmann alone,
// kept for the differential test (see reference_parsers.hpp).
#include <nlohmann/json.hpp>

#include "reference_parsers.hpp"

namespace vostrel {
namespace {

using nlohmann::json;

// Walks the keys through nested objects and returns a pointer into j at a final string. It returns
// null if any step is not an object, a key is missing, or the end is not a string.
const std::string* text_at(const json& j, std::initializer_list<const char*> path) {
  const json* at = &j;
  for (const char* key : path) {
    if (!at->is_object()) return nullptr;
    const auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at->is_string() ? at->get_ptr<const std::string*>() : nullptr;
}

// The count is left unchanged unless the key holds an unsigned integer, so a negative or
// fractional value is ignored.
void take_count(const json& usage, const char* key, std::optional<std::uint64_t>& count) {
  if (!usage.is_object()) return;
  const auto it = usage.find(key);
  if (it != usage.end() && it->is_number_unsigned()) count = it->get<std::uint64_t>();
}

}  // namespace

ClaudeStreamEvent reference_read_claude_stream_event(std::string_view payload) {
  using Kind = ClaudeStreamEvent::Kind;
  ClaudeStreamEvent out;
  // With exceptions turned off, bad JSON gives a discarded value, which ends as a default event,
  // the same as a missing type.
  const json event = json::parse(payload, nullptr, false);
  const std::string* type = event.is_discarded() ? nullptr : text_at(event, {"type"});
  if (!type) return out;
  if (*type == "content_block_delta") {
    // An empty delta text leaves the event at its default kind, the same as an unknown type.
    if (const auto* text = text_at(event, {"delta", "text"}); text && !text->empty()) {
      out.kind = Kind::Delta;
      out.text = *text;
    }
  } else if (*type == "message_start") {
    // Only the presence of "usage" is checked here; a non-object usage still gives a Usage event,
    // but with no counts, since take_count ignores it.
    if (event.contains("message") && event["message"].is_object() && event["message"].contains("usage")) {
      out.kind = Kind::Usage;
      const json& usage = event["message"]["usage"];
      take_count(usage, "input_tokens", out.input_tokens);
      take_count(usage, "output_tokens", out.output_tokens);
    }
  } else if (*type == "message_delta") {
    if (const auto it = event.find("usage"); it != event.end()) {
      out.kind = Kind::Usage;
      take_count(*it, "output_tokens", out.output_tokens);
      take_count(*it, "input_tokens", out.input_tokens);
    }
  } else if (*type == "message_stop") {
    out.kind = Kind::Stop;
  } else if (*type == "error") {
    out.kind = Kind::Error;
    const auto* message = text_at(event, {"error", "message"});
    out.text = message ? *message : "Unknown API error";
  }
  return out;
}

}  // namespace vostrel
