#include "run/run_events.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/utf8.hpp"

namespace vostrel {

using nlohmann::json;

namespace {
// Payload texts come from agents and servers; a JSON string must be UTF-8 or the
// page's serialiser refuses the whole event.
json text(std::string_view s) { return decode_utf8_lossy(s); }

// agent-chunk's payload, built member by member: a braced list would build
// every pair as an array first.
json chunk_payload(json chunk, bool done, json error, const std::string& response_id) {
  json payload(json::value_t::object);
  auto& members = payload.get_ref<json::object_t&>();
  members.emplace("chunk", std::move(chunk));
  members.emplace("done", done);
  members.emplace("error", std::move(error));
  members.emplace("responseId", response_id);
  return payload;
}

// A delta text's room is kept up to this size; a longer one (a whole file in a
// line) is handed back once it has been emitted.
constexpr std::size_t kKeptDeltaCapacity = 64u << 10;
}  // namespace

RunEvents::RunEvents(std::shared_ptr<AppHandle> app, std::string response_id)
    : app_(std::move(app)),
      response_id_(std::move(response_id)),
      delta_payload_(chunk_payload(std::string(), false, nullptr, response_id_)),
      delta_text_(&delta_payload_["chunk"].get_ref<std::string&>()) {}

void RunEvents::delta(std::string_view piece) {
  if (piece.empty()) return;
  std::lock_guard lock(mu_);
  if (finished_) return;
  if (is_valid_utf8(piece))
    delta_text_->assign(piece);
  else
    *delta_text_ = decode_utf8_lossy(piece);
  app_->emit(kAgentChunkEvent, delta_payload_);
  if (delta_text_->capacity() > kKeptDeltaCapacity) std::string().swap(*delta_text_);
}

void RunEvents::done() { finish(true, {}); }

void RunEvents::fail(std::string_view error) { finish(false, error); }

void RunEvents::finish(bool ok, std::string_view error) {
  std::lock_guard lock(mu_);
  if (finished_) return;
  finished_ = true;
  app_->emit(kAgentChunkEvent, chunk_payload("", ok, ok ? json(nullptr) : text(error), response_id_));
}

void RunEvents::session(std::string_view session_id) {
  std::lock_guard lock(mu_);
  if (finished_) return;
  app_->emit(kAgentSessionEvent, json{{"responseId", response_id_}, {"sessionId", text(session_id)}});
}

void RunEvents::usage(std::string_view provider, const AgentUsage& usage) {
  std::string lower(provider);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  json cost = nullptr;
  if (usage.cost_usd && std::isfinite(*usage.cost_usd)) cost = *usage.cost_usd;
  json payload{{"costUsd", std::move(cost)},
               {"inputTokens", usage.input_tokens},
               {"model", usage.model ? text(*usage.model) : json(nullptr)},
               {"outputTokens", usage.output_tokens},
               {"provider", text(lower)},
               {"responseId", response_id_}};
  std::lock_guard lock(mu_);
  if (finished_) return;
  app_->emit(kAgentUsageEvent, payload);
}

void RunEvents::auth_fallback(std::string_view provider_display, std::string_view message) {
  std::lock_guard lock(mu_);
  if (finished_) return;
  app_->emit(kAgentAuthFallbackEvent,
             json{{"message", text(message)}, {"provider", text(provider_display)}, {"responseId", response_id_}});
}

bool RunEvents::finished() const {
  std::lock_guard lock(mu_);
  return finished_;
}

}  // namespace vostrel
