/*
 * Sends one run's prompt and attachments to the Messages API as a single streamed POST and turns
 * the answer's server-sent events into run events. stream_claude_messages builds the content
 * blocks (attachments first, then the composed prompt), sends them, and routes each body piece by
 * the response status: a 2xx body goes to a MessageStream, any other to a bounded error-body
 * reader. MessageStream passes lines through an SseReader, whose payloads read_claude_stream_event
 * classifies. Deltas go out at once, while token counts are held until finish reports usage and
 * done. A failure at any stage ends the run with one events.fail message instead.
 */
#include "models/claude_api.hpp"

#include <fmt/format.h>

#include "core/fast_json.hpp"
#include "core/log.hpp"
#include "platform/http_client.hpp"
#include "models/bounded_text.hpp"
#include "models/sse.hpp"
#include "run/prompt.hpp"

namespace vostrel {
namespace {

using nlohmann::json;

// Walks `path` through nested objects and returns null as soon as a level is not an object or
// lacks the key, or when the final value is not a string. The pointer points into `j`, so it must
// not outlive it.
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

// 401 and 429 get fixed advice. A 400 whose body parses as JSON with a string error.message shows
// that message alone. Every other case, including a 400 whose body is not such JSON, falls through
// to the status text and the raw body.
std::string status_error(int status, const std::string& body) {
  switch (status) {
    case 401:
      return "Invalid Anthropic API key. Check your API key in Settings.";
    case 429:
      return "Anthropic API rate limit exceeded. Please wait and try again.";
    case 400:
      // With exceptions turned off, bad JSON yields a discarded value instead of throwing.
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

  // True while the reader still wants more. Done or Stopped makes the body callback return false,
  // so the send stops reading.
  bool feed(std::string_view piece) { return reader_.feed(piece) == SseReader::State::Reading; }

  // The run ends here unless an "error" event has ended it already.
  void finish() {
    // An "error" event has already failed the run, so no usage or done may follow it.
    if (failed_) return;
    // Usage is reported only when some count is nonzero, so a stream that carried no usage reports
    // none.
    if (input_tokens_ || output_tokens_) {
      events_.usage("claude", AgentUsage{.cost_usd = std::nullopt,
                                         .model = std::string(kClaudeModel),
                                         .input_tokens = input_tokens_,
                                         .output_tokens = output_tokens_});
    }
    events_.done();
  }

 private:
  // Returning false stops the SseReader, and both message_stop and an error event do so. Usage
  // events replace counts rather than add to them: message_delta's output count overrides
  // message_start's.
  bool on_payload(std::string_view payload) {
    ClaudeStreamEvent event = read_claude_stream_event(payload);
    switch (event.kind) {
      case ClaudeStreamEvent::Kind::Ignored:
        return true;
      case ClaudeStreamEvent::Kind::Delta:
        events_.delta(event.text);
        return true;
      case ClaudeStreamEvent::Kind::Usage:
        if (event.input_tokens) input_tokens_ = *event.input_tokens;
        if (event.output_tokens) output_tokens_ = *event.output_tokens;
        return true;
      case ClaudeStreamEvent::Kind::Stop:
        return false;
      case ClaudeStreamEvent::Kind::Error:
        events_.fail(event.text);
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

// Copies `j`, then follows each key through V's member(); nullopt as soon as one is missing.
template <class V>
std::optional<V> member_at(const V& j, std::initializer_list<std::string_view> path) {
  std::optional<V> at = j;
  for (std::string_view key : path)
    if (!(at = at->member(key))) return std::nullopt;
  return at;
}

template <class V>
ClaudeStreamEvent read_event(const V& event) {
  using Kind = ClaudeStreamEvent::Kind;
  ClaudeStreamEvent out;
  auto type = event.member("type");
  // A payload whose type is missing or not a string stays Ignored.
  if (!type || !type->is_string()) return out;
  const std::string_view t = type->string();
  // Replaces a count with a usage figure when it is a non-negative integer.
  auto take_counts = [&](const std::optional<V>& usage) {
    // The kind is set before the presence check, so a usage object with neither count still yields
    // a Usage event; MessageStream then leaves both totals unchanged.
    out.kind = Kind::Usage;
    if (!usage) return;
    if (auto v = usage->member("input_tokens")) out.input_tokens = v->count();
    if (auto v = usage->member("output_tokens")) out.output_tokens = v->count();
  };
  if (t == "content_block_delta") {
    // Empty delta text stays Ignored, which keeps a Delta's text never empty.
    if (auto text = member_at(event, {"delta", "text"}); text && text->is_string() && !text->string().empty()) {
      out.kind = Kind::Delta;
      out.text = text->string();
    }
  } else if (t == "message_start") {
    if (auto message = event.member("message"); message && message->member("usage"))
      take_counts(message->member("usage"));
  } else if (t == "message_delta") {
    if (auto usage = event.member("usage")) take_counts(usage);
  } else if (t == "message_stop") {
    out.kind = Kind::Stop;
  } else if (t == "error") {
    out.kind = Kind::Error;
    auto message = member_at(event, {"error", "message"});
    // A missing or non-string message becomes "Unknown API error", so the run still fails with
    // some text.
    out.text = message && message->is_string() ? std::string(message->string()) : "Unknown API error";
  }
  return out;
}

}  // namespace

ClaudeStreamEvent read_claude_stream_event(std::string_view payload) {
  // A payload that fails to parse reads as Ignored, so a cut or malformed line is passed over and
  // the stream goes on.
  return fast_json::read(payload, [](const auto& root) { return read_event(root); }).value_or(ClaudeStreamEvent{});
}

json claude_request_body(std::vector<json> blocks, std::string_view system_prompt) {
  json body{{"model", kClaudeModel},
            {"max_tokens", kClaudeMaxTokens},
            {"stream", true},
            {"messages", json::array({json{{"role", "user"}, {"content", std::move(blocks)}}})}};
  // An empty system prompt leaves out the `system` member altogether.
  if (!system_prompt.empty()) body["system"] = system_prompt;
  return body;
}

void stream_claude_messages(RunEvents& events, const ClaudeRunInput& input, const ClaudeApiOptions& options) {
  const auto log = logger("vostrel_lib::claude_api");
  log->info("[claude_api] Starting HTTP stream \u2014 {} attachments, prompt len={}, context len={}",
            input.attachments.size(), input.prompt.size(), input.conversation_context.size());

  auto client = http::Client::create();
  // The client is made before any attachment is fetched, so this failure downloads nothing.
  if (!client) return events.fail("Failed to create HTTP client: " + client.error().message());

  std::vector<json> blocks;
  // Attachments are downloaded before the request is built. A download that stalls fails the run
  // with its own message, and nothing is sent to the API.
  if (!input.attachments.empty()) {
    auto built = build_content_blocks(input.attachments, input.api_base_url, input.auth_token,
                                      AttachmentOptions{.storage_origin = options.storage_origin,
                                                        .connect_timeout = options.connect_timeout,
                                                        .read_timeout = options.read_timeout});
    if (!built) return events.fail(built.error().message());
    blocks = std::move(*built);
  }
  // The prompt goes last, after every attachment block.
  blocks.push_back(json{{"type", "text"}, {"text", compose_prompt(input.prompt, input.conversation_context)}});
  // Counted before the move, since `blocks` is moved into the body.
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
  // A total_timeout of zero sets no overall limit; the connect and read limits still apply.
  request.limits = {options.connect_timeout, options.read_timeout, options.total_timeout};

  std::optional<http::ResponseHead> head;
  bool streaming = false;
  BoundedText error_body(kMaxShownErrorBodyBytes);
  MessageStream stream(events);
  const auto sent = client->send(
      request,
      [&](const http::ResponseHead& h) {
        log->info("[claude_api] Response status: {}", http::status_text(h.status));
        head = h;
        // The head alone decides which reader gets every later piece of the body.
        streaming = h.status >= 200 && h.status <= 299;
        return true;
      },
      [&](std::string_view piece) {
        // Returning false ends reading; for the stream that happens at message_stop, "[DONE]", or
        // an error event.
        if (streaming) return stream.feed(piece);
        return error_body.take(piece);  // stops once what is shown is had
      });

  // Without a head, the send either finished without one or failed first; in that case send_error
  // maps connect and timeout failures to their own texts.
  if (!head)
    return events.fail(sent ? "Anthropic API request failed: the server sent no response" : send_error(sent.error()));
  if (!streaming) {
    // An error body that can't be read whole reads as empty.
    const std::string text = sent ? error_body.text(head->header("content-type")) : std::string();
    return events.fail(status_error(head->status, text));
  }
  // A read that breaks off after a 2xx head fails the run, even though deltas may already have
  // been sent.
  if (!sent) return events.fail("Stream read error: " + sent.error().message);
  // Reached only after the body ended or the reader stopped it; finish emits usage and done unless
  // an error event came first.
  stream.finish();
}

}  // namespace vostrel
