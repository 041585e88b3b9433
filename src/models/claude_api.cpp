#include "models/claude_api.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "platform/http_client.hpp"
#include "runner/prompt.hpp"
#include "models/sse.hpp"

namespace vostrel {
namespace {

using nlohmann::json;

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

// Replaces `count` with a usage figure when it is a non-negative integer.
void take_count(const json& usage, const char* key, std::uint64_t& count) {
  if (!usage.is_object()) return;
  const auto it = usage.find(key);
  if (it != usage.end() && it->is_number_unsigned()) count = it->get<std::uint64_t>();
}

std::string status_error(int status, const std::string& body) {
  switch (status) {
    case 401:
      return "Invalid Anthropic API key. Check your API key in Settings.";
    case 429:
      return "Anthropic API rate limit exceeded. Please wait and try again.";
    case 400:
      if (const auto parsed = json::parse(body, nullptr, false); !parsed.is_discarded()) {
        if (const auto* message = text_at(parsed, {"error", "message"})) return "Anthropic API error: " + *message;
      }
      break;
    default:
      break;
  }
  return fmt::format("Anthropic API returned {}: {}", http::status_text(status), body);
}

std::string send_error(const http::Error& e) {
  switch (e.kind) {
    case http::Error::Kind::Connect:
      return "Cannot connect to Anthropic API. Check your internet connection.";
    case http::Error::Kind::Timeout:
      return "Anthropic API request timed out.";
    default:
      return "Anthropic API request failed: " + e.message;
  }
}

// Reads the event stream of one answer.
class MessageStream {
 public:
  explicit MessageStream(RunEvents& events)
      : events_(events), reader_([this](std::string_view payload) { return on_payload(payload); }) {}

  bool feed(std::string_view piece) { return reader_.feed(piece) == SseReader::State::Reading; }

  // The run ends here unless an "error" event has ended it already.
  void finish() {
    if (failed_) return;
    if (input_tokens_ || output_tokens_) {
      events_.usage("claude", AgentUsage{.cost_usd = std::nullopt,
                                         .model = std::string(kClaudeModel),
                                         .input_tokens = input_tokens_,
                                         .output_tokens = output_tokens_});
    }
    events_.done();
  }

 private:
  bool on_payload(std::string_view payload) {
    const json event = json::parse(payload, nullptr, false);
    const std::string* type = event.is_discarded() ? nullptr : text_at(event, {"type"});
    if (!type) return true;
    if (*type == "content_block_delta") {
      if (const auto* text = text_at(event, {"delta", "text"}); text && !text->empty()) events_.delta(*text);
    } else if (*type == "message_start") {
      if (event.contains("message") && event["message"].is_object() && event["message"].contains("usage")) {
        const json& usage = event["message"]["usage"];
        take_count(usage, "input_tokens", input_tokens_);
        take_count(usage, "output_tokens", output_tokens_);
      }
    } else if (*type == "message_delta") {
      if (const auto it = event.find("usage"); it != event.end()) {
        take_count(*it, "output_tokens", output_tokens_);
        take_count(*it, "input_tokens", input_tokens_);
      }
    } else if (*type == "message_stop") {
      return false;
    } else if (*type == "error") {
      const auto* message = text_at(event, {"error", "message"});
      events_.fail(message ? std::string_view(*message) : std::string_view("Unknown API error"));
      failed_ = true;
      return false;
    }
    return true;
  }

  RunEvents& events_;
  SseReader reader_;
  std::uint64_t input_tokens_ = 0;
  std::uint64_t output_tokens_ = 0;
  bool failed_ = false;
};

}  // namespace

json claude_request_body(std::vector<json> blocks, std::string_view system_prompt) {
  json body{{"model", kClaudeModel},
            {"max_tokens", kClaudeMaxTokens},
            {"stream", true},
            {"messages", json::array({json{{"role", "user"}, {"content", std::move(blocks)}}})}};
  if (!system_prompt.empty()) body["system"] = system_prompt;
  return body;
}

void stream_claude_messages(RunEvents& events, const ClaudeRunInput& input, const ClaudeApiOptions& options) {
  const auto log = logger("vostrel_lib::claude_api");
  log->info("[claude_api] Starting HTTP stream \u2014 {} attachments, prompt len={}, context len={}",
            input.attachments.size(), input.prompt.size(), input.conversation_context.size());

  auto client = http::Client::create();
  if (!client) return events.fail("Failed to create HTTP client: " + client.error());

  std::vector<json> blocks;
  if (!input.attachments.empty())
    blocks = build_content_blocks(input.attachments, input.api_base_url, input.auth_token);
  blocks.push_back(json{{"type", "text"}, {"text", compose_prompt(input.prompt, input.conversation_context)}});
  const std::size_t block_count = blocks.size();
  const json body = claude_request_body(std::move(blocks), input.system_prompt);

  log->info("[claude_api] Sending request \u2014 model={}, content_blocks={}, system_len={}", kClaudeModel, block_count,
            input.system_prompt.size());

  http::Request request;
  request.method = "POST";
  request.url = options.api_url + "/v1/messages";
  request.headers = {
      {"x-api-key", input.api_key}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}};
  request.body = body.dump();
  request.limits = {options.connect_timeout, options.read_timeout, options.total_timeout};

  std::optional<http::ResponseHead> head;
  bool streaming = false;
  std::string error_body;
  MessageStream stream(events);
  const auto sent = client->send(
      request,
      [&](const http::ResponseHead& h) {
        log->info("[claude_api] Response status: {}", http::status_text(h.status));
        head = h;
        streaming = h.status >= 200 && h.status <= 299;
        return true;
      },
      [&](std::string_view piece) {
        if (streaming) return stream.feed(piece);
        error_body.append(piece);
        return true;
      });

  if (!head)
    return events.fail(sent ? "Anthropic API request failed: the server sent no response" : send_error(sent.error()));
  if (!streaming) {
    // An error body that can't be read whole reads as empty.
    const std::string text = sent ? http::decode_body_text(error_body, head->header("content-type")) : std::string();
    return events.fail(status_error(head->status, text));
  }
  if (!sent) return events.fail("Stream read error: " + sent.error().message);
  stream.finish();
}

}  // namespace vostrel
