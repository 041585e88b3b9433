// The agent-chunk payloads a run sends, as the page receives them (JSON text),
// for comparing a recorded run with the events it should have produced.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "recording_app.hpp"

namespace vostrel::test {

inline std::string chunk_delta(std::string_view response_id, std::string_view text) {
  return nlohmann::json{{"chunk", text}, {"done", false}, {"error", nullptr}, {"responseId", response_id}}.dump();
}
inline std::string chunk_done(std::string_view response_id) {
  return nlohmann::json{{"chunk", ""}, {"done", true}, {"error", nullptr}, {"responseId", response_id}}.dump();
}
inline std::string chunk_failed(std::string_view response_id, std::string_view error) {
  return nlohmann::json{{"chunk", ""}, {"done", false}, {"error", error}, {"responseId", response_id}}.dump();
}

// One line per recorded event: an agent-chunk as its payload text, any other
// event as its name, a blank and its payload text.
inline std::vector<std::string> event_lines(const RecordingApp& app) {
  std::vector<std::string> out;
  for (const auto& e : app.events()) {
    out.push_back(e.name == "agent-chunk" ? e.payload.dump() : e.name + " " + e.payload.dump());
  }
  return out;
}

}  // namespace vostrel::test
