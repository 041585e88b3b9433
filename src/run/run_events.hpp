// The events through which a streaming agent run reports to the page. Every
// payload carries the run's responseId; the page keeps only its own run's events
// and stops listening at the run's final agent-chunk.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"

namespace vostrel {

// One usage report of a run: what the agent said it cost and consumed.
struct AgentUsage {
  std::optional<double> cost_usd;
  std::optional<std::string> model;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

// The events of one run. Thread-safe: calls from several threads are emitted one
// at a time, in the order they take the lock.
//
// A run has exactly one final agent-chunk (done() or fail()); it is the last event
// of the run. After it every further call is dropped, so a worker and its watcher
// can both try to end a run without the page ever seeing two endings.
// Emission failures are the application handle's to drop; nothing here throws.
class RunEvents {
 public:
  RunEvents(std::shared_ptr<AppHandle> app, std::string response_id);

  // agent-chunk {chunk: text, done: false, error: null}. Empty text sends nothing:
  // only the final event carries the empty chunk.
  void delta(std::string_view text);
  // Final: agent-chunk {chunk: "", done: true, error: null}.
  void done();
  // Final: agent-chunk {chunk: "", done: false, error: text}.
  void fail(std::string_view error);

  // agent-session {responseId, sessionId}.
  void session(std::string_view session_id);
  // agent-usage {costUsd|null, inputTokens, model|null, outputTokens, provider,
  // responseId}. `provider` is sent lower-cased; a cost that is not a finite
  // number is sent as null.
  void usage(std::string_view provider, const AgentUsage& usage);
  // agent-auth-fallback {message, provider (display name), responseId}.
  void auth_fallback(std::string_view provider_display, std::string_view message);

  // True once the final agent-chunk has been sent.
  bool finished() const;
  const std::string& response_id() const { return response_id_; }

 private:
  void finish(bool ok, std::string_view error);

  std::shared_ptr<AppHandle> app_;
  const std::string response_id_;
  mutable std::mutex mu_;
  bool finished_ = false;
  // A delta's agent-chunk payload, built once: each delta only puts its text
  // into `delta_text_` (the payload's "chunk" string), whose room it reuses.
  nlohmann::json delta_payload_;
  std::string* delta_text_ = nullptr;
};

// Event names, as the page listens for them.
inline constexpr std::string_view kAgentChunkEvent = "agent-chunk";
inline constexpr std::string_view kAgentSessionEvent = "agent-session";
inline constexpr std::string_view kAgentUsageEvent = "agent-usage";
inline constexpr std::string_view kAgentAuthFallbackEvent = "agent-auth-fallback";

}  // namespace vostrel
