#include "core/fast_json.hpp"

#include <cstring>
#include <memory>

namespace vostrel::fast_json::detail {
namespace {

// A parser keeps the capacity of the largest document it has read, at about
// fifteen bytes of memory per byte. One that has grown past this is dropped
// before the next parse, so a single huge line (a tool result holding a whole
// file) does not hold its memory for the life of the thread.
constexpr std::size_t kKeptCapacity = 64u << 10;

}  // namespace

simdjson::simdjson_result<simdjson::dom::element> parse(std::string_view text) {
  thread_local std::unique_ptr<simdjson::dom::parser> parser;
  if (!parser || parser->capacity() > kKeptCapacity) parser = std::make_unique<simdjson::dom::parser>();
  return parser->parse(text.data(), text.size(), /*realloc_if_needed=*/true);
}

bool has_negative_zero(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '0') {
      // "-0.5" and "-0e1" are doubles for both parsers; only a bare -0 is an integer.
      const char next = i + 2 < text.size() ? text[i + 2] : ' ';
      if (next != '.' && next != 'e' && next != 'E') return true;
    }
  }
  return false;
}

}  // namespace vostrel::fast_json::detail
