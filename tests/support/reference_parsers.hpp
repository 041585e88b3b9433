// The two hot-path JSON readers as they were written over nlohmann alone: the
// agent stream line parser and the Anthropic stream's event reader. Kept only
// for the differential test, which holds the simdjson readers to the same
// results on every recorded line.
#pragma once

#include <string_view>

#include "models/claude_api.hpp"
#include "runner/agent_providers.hpp"

namespace vostrel {

StreamLine reference_parse_stream_line(StreamParser& state, std::string_view line);
ClaudeStreamEvent reference_read_claude_stream_event(std::string_view payload);

}  // namespace vostrel
