// The simdjson readers of the two hot paths (agent stream lines, Anthropic
// stream events) against the nlohmann readers they replaced: every line of
// every recorded transcript and fuzz corpus file, and a table of the documents
// where the two JSON libraries part ways, must read the same both ways.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/utf8.hpp"
#include "reference_parsers.hpp"

namespace vostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string describe(const StreamLine& l, const StreamParser& st) {
  std::string s =
      fmt::format("text={:?} session={:?} result_error={:?} held={:?} deltas_seen={}", l.text,
                  l.session_id.value_or("<none>"), l.result_error.value_or("<none>"), st.held_text, st.deltas_seen);
  if (l.usage)
    s += fmt::format(" usage(in={} out={} cost={} model={:?})", l.usage->input_tokens, l.usage->output_tokens,
                     l.usage->cost_usd ? fmt::format("{}", *l.usage->cost_usd) : "<none>",
                     l.usage->model.value_or("<none>"));
  return s;
}

std::string describe(const ClaudeStreamEvent& e) {
  return fmt::format("kind={} text={:?} in={} out={}", int(e.kind), e.text,
                     e.input_tokens ? fmt::format("{}", *e.input_tokens) : "<none>",
                     e.output_tokens ? fmt::format("{}", *e.output_tokens) : "<none>");
}

// Feeds `lines` in order to both stream parsers (each with its own state, as a
// run has) and both event readers; every result must match.
void expect_same_readings(const std::vector<std::string>& lines, const std::string& where) {
  for (auto provider : {AgentProvider::Claude, AgentProvider::Codex}) {
    StreamParser fast(provider), reference(provider);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const StreamLine got = parse_stream_line(fast, lines[i]);
      const StreamLine want = reference_parse_stream_line(reference, lines[i]);
      ASSERT_EQ(describe(got, fast), describe(want, reference)) << where << " line " << i + 1 << ": " << lines[i];
    }
    ASSERT_EQ(finish(fast), finish(reference)) << where;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view payload = lines[i];
    if (payload.starts_with("data: ")) payload.remove_prefix(6);
    ASSERT_EQ(describe(read_claude_stream_event(payload)), describe(reference_read_claude_stream_event(payload)))
        << where << " line " << i + 1 << ": " << lines[i];
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

TEST(StreamReadersDifferential, EveryRecordedLineReadsTheSameBothWays) {
  std::size_t files = 0;
  for (const fs::path& root : {fs::path(VOSTREL_FIXTURES_DIR), fs::path(VOSTREL_SOURCE_DIR) / "fuzz" / "corpus"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::vector<std::string> lines = lines_of(text);
      // A stream_line corpus file starts with the byte that picks the provider.
      if (!lines.empty() && entry.path().parent_path().filename() == "stream_line") lines.push_back(lines[0].substr(1));
      expect_same_readings(lines, entry.path().string());
      // The runner hands the parser well-formed UTF-8 only; both forms must agree.
      for (auto& l : lines) l = decode_utf8_lossy(l);
      expect_same_readings(lines, entry.path().string() + " (as UTF-8)");
      ++files;
    }
  }
  EXPECT_GT(files, 0u);
}

// Documents that simdjson and nlohmann see differently, and how a stream line
// must read anyway: as nlohmann read it.
TEST(StreamReadersDifferential, DocumentsTheTwoLibrariesDisagreeOn) {
  const std::string deep = std::string(3000, '[') + std::string(3000, ']');
  const std::vector<std::string> cases = {
      // numbers beyond 64 bits are doubles for nlohmann, errors for simdjson
      R"({"usage":{"input_tokens":123456789012345678901234,"output_tokens":2},"total_cost_usd":1e300})",
      R"({"usage":{"input_tokens":-9223372036854775809,"output_tokens":18446744073709551615}})",
      R"({"usage":{"input_tokens":18446744073709551616,"output_tokens":9223372036854775808}})",
      R"({"type":"message_delta","usage":{"output_tokens":18446744073709551616}})",
      R"({"usage":{"input_tokens":1,"output_tokens":1},"total_cost_usd":1e400})",
      R"({"usage":{"input_tokens":1,"output_tokens":1},"total_cost_usd":1e-400})",
      R"({"usage":{"input_tokens":1.0,"output_tokens":1e2},"total_cost_usd":3})",
      // -0 is a signed integer, never a count; "-0" in a string is text
      R"({"usage":{"input_tokens":-0,"output_tokens":0,"cache_read_input_tokens":0}})",
      R"({"usage":{"input_tokens":0,"output_tokens":-0},"session_id":"a-0"})",
      R"({"usage":{"input_tokens":0,"output_tokens":5},"session_id":"9f0e6c2a-0b2c","total_cost_usd":-0})",
      R"({"usage":{"input_tokens":-0.0,"output_tokens":0},"total_cost_usd":-0.0})",
      R"({"type":"message_start","message":{"usage":{"input_tokens":-0,"output_tokens":0}}})",
      R"({"type":"message_delta","usage":{"output_tokens":0},"note":"\"-0"})",
      // duplicate keys: the last one counts, whole
      R"({"delta":{"text":"first"},"delta":{"text":"second"}})",
      R"({"usage":{"input_tokens":1},"usage":{"output_tokens":2},"session_id":"a","session_id":"b"})",
      R"({"type":"result","is_error":true,"is_error":false,"result":"r"})",
      R"({"type":"content_block_delta","delta":{"text":"a","text":""}})",
      R"({"modelUsage":{"b":{},"a":{},"b":1},"usage":{"input_tokens":1}})",
      R"({"type":"error","error":{"message":"one"},"error":{"message":"two"}})",
      // escaped keys are the keys they spell
      R"({"ty\u0070e":"result","is_error":true,"\u0072esult":"esc"})",
      R"({"type":"content_\u0062lock_delta","delta":{"te\u0078t":"t\u00e9"}})",
      // a byte-order mark, and a NUL ending the document early, are nlohmann's to accept
      "\xEF\xBB\xBF{\"delta\":{\"text\":\"bom\"}}",
      "{\"delta\":{\"text\":\"nul\"}}\0trailing"s,
      "{\"type\":\"message_stop\"}\0"s,
      "{\"delta\":{\"text\":\"a\0b\"}}"s,
      // deep nesting: nlohmann has no depth limit
      "{\"delta\":{\"text\":\"deep\"},\"x\":" + deep + "}",
      "{\"type\":\"content_block_delta\",\"delta\":{\"text\":\"deep\"},\"x\":" + deep + "}",
      deep,
      // ill-formed UTF-8, surrogates and control characters: not JSON for either
      "{\"delta\":{\"text\":\"\xFF\"}}",
      "{\"delta\":{\"text\":\"\xED\xA0\x80\"}}",
      "{\"delta\":{\"text\":\"\xC0\x80\"}}",
      R"({"delta":{"text":"\uDC00"}})",
      R"({"delta":{"text":"\uD800"}})",
      R"({"delta":{"text":"\uD83D\uDE00"}})",
      "{\"delta\":{\"text\":\"\x01\"}}",
      "{\"delta\":{\"text\":\"\x7F\"}}",
      R"({"delta":{"text":"\u0000"}})",
      // white space and what is not a document
      " \t{\"delta\":{\"text\":\"ws\"}}\r\n ",
      "{\"delta\":{\"text\":\"vt\"}}\x0B",
      "",
      "   ",
      "null",
      "3",
      "\"text\"",
      "[]",
      "{}",
      "{\"a\":1,}",
      "[1,]",
      "{'a':1}",
      "tru",
      "-",
      "01",
      // shapes of the real lines, one value of each kind
      R"({"type":"assistant","message":{"model":"<synthetic>","content":[{"type":"text","text":"Invalid API key"}]},"error":"authentication_failed"})",
      R"({"type":"assistant","is_api_error_message":false,"message":{"content":[{"type":"text","text":"ok"},{"type":"image"},{"text":"x"},7]}})",
      R"({"type":"assistant","content":[{"type":"text","text":"top"}],"message":{"content":[]}})",
      R"({"type":"result","is_error":true,"result":"","errors":["one",2,"two"]})",
      R"({"type":"result","is_error":false,"result":"done","total_cost_usd":0.125,"usage":{"input_tokens":3,"cache_creation_input_tokens":1200,"cache_read_input_tokens":40,"output_tokens":9},"modelUsage":{"z":{},"claude-sonnet":{}}})",
      R"({"type":"stream_event","event":{"delta":{"text":5}},"delta":{"text":"top"}})",
      R"({"type":"stream_event","event":{"type":"message_delta","delta":{"stop_reason":"end_turn"}}})",
      R"({"type":"message_start","message":{"usage":[1]}})",
      R"({"type":"message_start","message":"usage"})",
      R"({"type":"message_delta","usage":null})",
      R"({"type":"content_block_delta","delta":{"text":""}})",
      R"({"type":"error","error":{"message":7}})",
      R"({"type":7})",
  };
  for (bool deltas_seen : {false, true}) {
    for (const auto& line : cases) {
      StreamParser fast(AgentProvider::Claude), reference(AgentProvider::Claude);
      fast.deltas_seen = reference.deltas_seen = deltas_seen;
      fast.held_text = reference.held_text = "held back";
      const StreamLine got = parse_stream_line(fast, line);
      const StreamLine want = reference_parse_stream_line(reference, line);
      EXPECT_EQ(describe(got, fast), describe(want, reference)) << line;
      EXPECT_EQ(describe(read_claude_stream_event(line)), describe(reference_read_claude_stream_event(line))) << line;
    }
  }
}

}  // namespace
}  // namespace vostrel
