// The local OpenClaw gateway: its configuration file in the user's home folder,
// and one streamed chat-completions request per run.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "core/error.hpp"

#include "run/run_events.hpp"

namespace vostrel {

inline constexpr int kDefaultGatewayPort = 18789;

struct GatewayConfig {
  std::string url;    // "http://127.0.0.1:{port}", no trailing "/"
  std::string token;  // may be empty: then no Authorization header
};

// Reads ~/.openclaw/openclaw.json (HOME, else USERPROFILE, else "."), afresh on
// every call. Errors, each naming the full path:
//   "OpenClaw config not found at {}. Install OpenClaw and run `openclaw gateway start`."
//   "Failed to read {}: {}"   (unreadable, or not UTF-8)
//   "Invalid JSON in {}: {}"
// A missing or mistyped port is 18789; a missing or mistyped token is empty.
[[nodiscard]] Result<GatewayConfig> read_gateway_config();

struct OpenClawOptions {
  // The whole exchange, connecting to the end of the body; zero means none.
  std::chrono::milliseconds total_timeout = std::chrono::seconds(120);
};

// Sends the prompt (already composed with the conversation) to the gateway and
// streams the answer. Blocking, like stream_claude_messages: returns once the run
// has ended, with its final agent-chunk sent (success at "[DONE]" or at the end of
// the body; else "Cannot connect to OpenClaw gateway at {}. ...", "OpenClaw
// request failed: {}", "OpenClaw returned {}: {}" or "Stream read error: {}").
// An error body is read, and shown, up to kMaxShownErrorBodyBytes.
void stream_openclaw_chat(RunEvents& events, const GatewayConfig& config, const std::string& system_prompt,
                          const std::string& prompt, const OpenClawOptions& options = {});

}  // namespace vostrel
