// Streams one agent run from the Anthropic Messages API: the attachments as
// content blocks, then the prompt; each text delta becomes an agent-chunk as soon
// as its line is complete, the token counts one agent-usage at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/attachments.hpp"
#include "build_config.hpp"
#include "run/run_events.hpp"

namespace vostrel {

inline constexpr std::string_view kClaudeModel = "claude-sonnet-5";
inline constexpr int kClaudeMaxTokens = 64000;

struct ClaudeApiOptions {
  // Base URL of the Messages API; "/v1/messages" is appended. Tests point it at
  // a loopback server.
  std::string api_url = std::string(build::kAnthropicApiUrl);
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
  // From sending until the response head, and again for every wait between two
  // pieces of the body.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(300);
  // The exchange as a whole; zero (the shipped value) means none.
  std::chrono::milliseconds total_timeout{0};
  // The attachments' downloads have the same connect and read limits; this is
  // the one origin besides the service's that files are fetched from as given.
  std::string storage_origin = std::string(build::kStorageOrigin);
};

struct ClaudeRunInput {
  std::string api_key;
  std::string system_prompt;         // may be empty: then no `system` member
  std::string prompt;                // as sent, not composed
  std::string conversation_context;  // as sent; composed here with CONVERSATION_PREAMBLE
  std::vector<AttachmentInfo> attachments;
  std::string api_base_url;               // the service's, for attachment downloads
  std::optional<std::string> auth_token;  // the user's session token, for the same
};

// Runs the whole exchange, blocking the calling thread (run it on the blocking
// pool or a thread of its own). Returns once the run has ended, with its final
// agent-chunk sent: success, the stream's own "error" event, or the failure text
// ("Cannot connect to Anthropic API. ...", "Invalid Anthropic API key. ...",
// "Stream read error: ...", "The attachment ... could not be downloaded: ...",
// ...). An error body is read, and shown, up to kMaxShownErrorBodyBytes. Ends only by itself: its time-outs, or the
// server. Throws only on exhaustion (the caller's watcher reports that).
void stream_claude_messages(RunEvents& events, const ClaudeRunInput& input, const ClaudeApiOptions& options = {});

// One event of the answer's stream, as the client acts on it (exposed for
// tests): a text delta (never empty), token counts, the end, the stream's own
// "error" event (with its message, or "Unknown API error"), or nothing to act on.
struct ClaudeStreamEvent {
  enum class Kind { Ignored, Delta, Usage, Stop, Error };
  Kind kind = Kind::Ignored;
  std::string text;  // the delta's text, or the error's message
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  bool operator==(const ClaudeStreamEvent&) const = default;
};
// Reads one "data: " payload of the stream (JSON, read with simdjson: one
// payload per text delta, so this is the client's hot path).
ClaudeStreamEvent read_claude_stream_event(std::string_view payload);

// The request body (exposed for tests): model, max_tokens, stream, the one user
// message with `blocks`, and `system` when not empty.
nlohmann::json claude_request_body(std::vector<nlohmann::json> blocks, std::string_view system_prompt);

}  // namespace vostrel
