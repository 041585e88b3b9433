// The server-sent-event reader: a model service's body in pieces of any size.
// The first byte sets the piece length (low four bits) and the line limit (high
// four: a small one, so lines over it are common, or the shipped one); a body
// fed whole and in pieces must give the same payloads and end in the same
// state, and the reader never holds more than the limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "models/sse.hpp"
#include "core/utf8.hpp"

using namespace vostrel;

namespace {

struct Outcome {
  std::vector<std::string> payloads;
  SseReader::State state;
};

Outcome read(std::string_view body, std::size_t piece, std::size_t limit) {
  Outcome out;
  SseReader reader(
      [&](std::string_view payload) {
        if (!is_valid_utf8(payload)) fuzz::broken("a payload is not UTF-8");
        out.payloads.emplace_back(payload);
        return out.payloads.size() < 1000;  // the stop path, too
      },
      limit);
  for (std::size_t at = 0; at < body.size(); at += piece) {
    reader.feed(body.substr(at, piece));
    if (reader.held_bytes() > std::max<std::size_t>(limit, 15)) fuzz::broken("the reader holds more than its limit");
  }
  out.state = reader.state();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = 1 + data[0] % 16;
  std::size_t limit = (data[0] >> 4) != 0 ? static_cast<std::size_t>(data[0] >> 4) * 6 : kMaxSseLineBytes;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  Outcome whole = read(body, body.size() + 1, limit);
  Outcome split = read(body, piece, limit);
  if (whole.payloads != split.payloads || whole.state != split.state)
    fuzz::broken("the pieces a body arrives in change what is read");
  return 0;
}
