// The agent stream line parser: every line an agent CLI prints, for each
// provider. The first byte picks the provider; the rest is the output, one line
// per "\n", made well-formed UTF-8 as the runner does before parsing.
#include <cstddef>
#include <cstdint>

#include "runner/agent_providers.hpp"
#include "fuzz_support.hpp"
#include "core/utf8.hpp"

using namespace vostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr AgentProvider providers[] = {AgentProvider::Claude, AgentProvider::Codex, AgentProvider::Gemini,
                                                AgentProvider::OpenClaw, AgentProvider::Custom};
  StreamParser parser(providers[data[0] % std::size(providers)]);
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (auto raw : fuzz::split_lines(text)) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string line = decode_utf8_lossy(raw);
    StreamLine out = parse_stream_line(parser, line);
    if (!is_valid_utf8(out.text)) fuzz::broken("a line's text is not UTF-8");
    if (out.session_id && !is_valid_utf8(*out.session_id)) fuzz::broken("a session id is not UTF-8");
  }
  if (!is_valid_utf8(finish(parser))) fuzz::broken("the held text is not UTF-8");
  return 0;
}
