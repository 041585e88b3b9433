// The agent output parser: plain-text providers, Claude stream-json lines of the
// real shapes, usage and cost, and the hold-back that keeps Claude Code's API
// error messages from being shown as a reply.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_providers.hpp"

namespace vostrel {
namespace {

constexpr std::string_view kSid = "9f0e6c2a-1b2c-4d5e-8f90-123456789abc";

// Each call builds a fresh parser, so no held text or deltas flag carries over from an earlier
// call; deltas_seen lets a case start as if streamed deltas had already arrived.
StreamLine parse_one(std::string_view line, AgentProvider p = AgentProvider::Claude, bool deltas_seen = false) {
  StreamParser st(p);
  st.deltas_seen = deltas_seen;
  return parse_stream_line(st, line);
}

TEST(StreamParser, PlainTextProviders) {
  for (auto p : {AgentProvider::Codex, AgentProvider::Gemini, AgentProvider::Custom}) {
    // For plain-text providers the line comes back unchanged, including its leading and trailing
    // spaces, with one newline appended.
    EXPECT_EQ(parse_one("  word  ", p).text, "  word  \n");
    // A blank line yields nothing at all, not a lone newline, so blank output adds no empty lines
    // to the reply.
    EXPECT_EQ(parse_one("   \t ", p).text, "");
    EXPECT_EQ(parse_one("", p).text, "");
    // JSON is text too for these: no session id, no usage.
    auto j = parse_one(R"({"session_id":"s","usage":{"input_tokens":1},"delta":{"text":"x"}})", p);
    EXPECT_EQ(j.text, R"({"session_id":"s","usage":{"input_tokens":1},"delta":{"text":"x"}})"
                      "\n");
    // Only the Claude parser reads JSON, so these providers never report a session id, usage or
    // result error.
    EXPECT_FALSE(j.session_id || j.usage || j.result_error);
  }
  // Non-breaking and other Unicode spaces count as blank.
  EXPECT_EQ(parse_one("\xC2\xA0\xE3\x80\x80", AgentProvider::Codex).text, "");
}

TEST(StreamParser, ClaudeLinesThatAreNotJson) {
  struct Case {
    std::string_view line, want;
  };
  // For Claude, a line that is not exactly one JSON value passes through as text plus a newline,
  // the same as a plain-text provider; a blank line still yields nothing.
  const Case cases[] = {
      {"Error: something broke", "Error: something broke\n"},
      {"  ", ""},
      {R"({"a":1} trailing)", "{\"a\":1} trailing\n"},
      {R"({"a":)", "{\"a\":\n"},
      {"[1,2", "[1,2\n"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9\n"},
  };
  for (const auto& c : cases) {
    auto r = parse_one(c.line);
    EXPECT_EQ(r.text, c.want) << c.line;
    // Text that only looks like JSON must not yield a session id or usage either.
    EXPECT_FALSE(r.session_id || r.usage);
  }
  // White space around one JSON value is allowed.
  EXPECT_EQ(parse_one(R"(  {"delta":{"text":"x"}}  )").text, "x");
  // Invalid UTF-8 inside a string makes the line unreadable as JSON: it stays text.
  EXPECT_EQ(parse_one("{\"delta\":{\"text\":\"\xFF\"}}").text, "{\"delta\":{\"text\":\"\xFF\"}}\n");
}

TEST(StreamParser, ClaudeTextRules) {
  struct Case {
    std::string_view name, line;
    bool deltas_before;
    std::string_view text;
    bool deltas_after;
  };
  // The rules these cases pin down are as follows. A string delta text is emitted and sets
  // deltas_seen, even when it is empty. A nested event that has a delta shadows the top-level
  // delta even without text. A non-object event lets the top-level delta through. A non-string
  // text yields nothing. A whole assistant message after deltas is dropped.
  const Case cases[] = {
      {"event delta",
       R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}}})",
       false, "Hel", true},
      {"empty event delta", R"({"type":"stream_event","event":{"delta":{"text":""}}})", false, "", true},
      {"top-level delta", R"({"delta":{"text":"top"}})", false, "top", true},
      {"event delta without text wins over top-level",
       R"({"event":{"delta":{"stop_reason":"end_turn"}},"delta":{"text":"no"}})", false, "", false},
      {"stream_event without delta", R"({"type":"stream_event","event":{"type":"message_stop"}})", false, "", false},
      {"stream_event with content", R"({"type":"stream_event","content":[{"type":"text","text":"x"}]})", false, "",
       false},
      {"content string", R"({"content":"text"})", false, "", false},
      {"event not an object", R"({"event":"x","delta":{"text":"t"}})", false, "t", true},
      {"delta text not a string", R"({"delta":{"text":5}})", false, "", false},
      {"whole message after deltas", R"({"type":"assistant","message":{"content":[{"type":"text","text":"dup"}]}})",
       true, "", true},
      {"no text at all", R"({"type":"system","subtype":"init"})", false, "", false},
  };
  for (const auto& c : cases) {
    StreamParser st(AgentProvider::Claude);
    st.deltas_seen = c.deltas_before;
    auto r = parse_stream_line(st, c.line);
    EXPECT_EQ(r.text, c.text) << c.name;
    EXPECT_EQ(st.deltas_seen, c.deltas_after) << c.name;
    // No case here may leave text held back: content on a stream_event line, a bare content
    // string, and a message that repeats deltas are all discarded outright.
    EXPECT_EQ(st.held_text, "") << c.name;
  }
}

TEST(StreamParser, WholeMessageTextIsHeldUntilTheResult) {
  StreamParser st(AgentProvider::Claude);
  // Without deltas, the text parts of message.content are joined in order into held_text, skipping
  // tool_use parts and text parts that lack text; nothing is emitted yet.
  auto msg = parse_stream_line(
      st,
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"one "},{"type":"tool_use","name":"Read"},{"type":"text"},{"type":"text","text":"two"}]}})");
  EXPECT_EQ(msg.text, "");
  auto top = parse_stream_line(
      st, R"({"content":[{"type":"text","text":" three"}],"message":{"content":[{"type":"text","text":"ignored"}]}})");
  EXPECT_EQ(top.text, "");
  auto res =
      parse_stream_line(st, R"({"type":"result","subtype":"success","is_error":false,"result":"one two three"})");
  // The held parts and the result field both spell "one two three" here, so this case does not
  // tell which of the two the emitted text comes from.
  EXPECT_EQ(res.text, "one two three");
  EXPECT_FALSE(res.result_error);

  // No result line (an older tool, or killed): the end of output releases it.
  StreamParser st2(AgentProvider::Claude);
  parse_stream_line(st2, R"({"message":{"content":[{"type":"text","text":"late"}]}})");
  // With no result line, finish hands over the held text; the second call returns empty, so finish
  // drains held_text.
  EXPECT_EQ(finish(st2), "late");
  EXPECT_EQ(finish(st2), "");
}

// A successful run as Claude Code 2.1 writes it with --verbose --include-partial-messages.
TEST(StreamParser, RealClaudeStreamRun) {
  // The real run carries this same session id on every line, and each parsed id is checked against
  // it.
  const std::string sid(kSid);
  const std::vector<std::string> lines = {
      R"({"type":"system","subtype":"init","cwd":"/p","session_id":")" + sid +
          R"(","tools":["Read","Edit"],"mcp_servers":[],"model":"claude-sonnet-4-5-20250929","permissionMode":"acceptEdits","apiKeySource":"none","claude_code_version":"2.1.3","uuid":"u0"})",
      R"({"type":"stream_event","event":{"type":"message_start","message":{"model":"claude-sonnet-4-5-20250929","id":"msg_1","type":"message","role":"assistant","content":[],"usage":{"input_tokens":3,"cache_creation_input_tokens":1200,"output_tokens":1}}},"session_id":")" +
          sid + R"(","parent_tool_use_id":null,"uuid":"u1"})",
      R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}},"session_id":")" +
          sid + R"("})",
      R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello"}},"session_id":")" +
          sid + R"("})",
      R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":", w\u00f6rld"}},"session_id":")" +
          sid + R"("})",
      R"({"type":"assistant","message":{"model":"claude-sonnet-4-5-20250929","id":"msg_1","type":"message","role":"assistant","content":[{"type":"text","text":"Hello, wörld"}],"usage":{"input_tokens":3,"output_tokens":9}},"parent_tool_use_id":null,"session_id":")" +
          sid + R"("})",
      R"({"type":"stream_event","event":{"type":"content_block_stop","index":0},"session_id":")" + sid + R"("})",
      R"({"type":"stream_event","event":{"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":9}},"session_id":")" +
          sid + R"("})",
      R"({"type":"stream_event","event":{"type":"message_stop"},"session_id":")" + sid + R"("})",
      R"({"type":"result","subtype":"success","is_error":false,"duration_ms":1520,"num_turns":1,"result":"Hello, wörld","session_id":")" +
          sid +
          R"(","total_cost_usd":0.0123,"usage":{"input_tokens":3,"cache_creation_input_tokens":1200,"cache_read_input_tokens":40,"output_tokens":9,"service_tier":"standard"},"modelUsage":{"claude-sonnet-4-5-20250929":{"inputTokens":3}},"permission_denials":[],"uuid":"u9"})",
  };
  StreamParser st(AgentProvider::Claude);
  std::string text;
  std::vector<AgentUsage> usages;
  int sessions = 0;
  for (const auto& l : lines) {
    auto r = parse_stream_line(st, l);
    text += r.text;
    if (r.session_id) {
      EXPECT_EQ(*r.session_id, sid);
      ++sessions;
    }
    if (r.usage) usages.push_back(*r.usage);
    EXPECT_FALSE(r.result_error);
  }
  EXPECT_EQ(finish(st), "");
  // Only the two deltas contribute text: the later assistant message is dropped because
  // deltas_seen is set, and the result line adds nothing.
  EXPECT_EQ(text, "Hello, w\xC3\xB6rld");  // the whole message did not repeat the deltas
  // There are ten lines (init, seven stream or assistant lines, and the result), and each one
  // yields the id.
  EXPECT_EQ(sessions, 10);                 // every line carries it; the worker reports the first
  ASSERT_EQ(usages.size(), 1u);            // usage nested in events and messages is not read
  // The input count is input plus cache creation plus cache read tokens from the result line: 3 +
  // 1200 + 40 = 1243.
  EXPECT_EQ(usages[0].input_tokens, 1243u);
  EXPECT_EQ(usages[0].output_tokens, 9u);
  EXPECT_EQ(usages[0].cost_usd, 0.0123);
  // The model comes from the only key of modelUsage, since the result line has no top-level model
  // string.
  EXPECT_EQ(usages[0].model, "claude-sonnet-4-5-20250929");
}

// Claude Code 2.1 with a rejected key: the error comes as an assistant message
// and a result with is_error, on standard output, exit code 1.
TEST(StreamParser, RealClaudeApiErrorIsNotAReply) {
  const std::vector<std::string> lines = {
      R"({"type":"system","subtype":"init","session_id":"s1","model":"claude-sonnet-4-5-20250929","apiKeySource":"ANTHROPIC_API_KEY"})",
      R"({"type":"assistant","message":{"id":"m","model":"<synthetic>","role":"assistant","stop_reason":"stop_sequence","type":"message","usage":{"input_tokens":0,"output_tokens":0},"content":[{"type":"text","text":"Invalid API key · Please run /login"}]},"parent_tool_use_id":null,"session_id":"s1","error":"authentication_failed"})",
      R"({"type":"result","subtype":"success","is_error":true,"duration_ms":310,"num_turns":1,"result":"Invalid API key · Please run /login","session_id":"s1","total_cost_usd":0,"usage":{"input_tokens":0,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":0},"modelUsage":{},"permission_denials":[]})",
  };
  StreamParser st(AgentProvider::Claude);
  std::string text;
  std::optional<std::string> error;
  for (const auto& l : lines) {
    auto r = parse_stream_line(st, l);
    text += r.text;
    if (r.result_error) error = r.result_error;
  }
  // The error message text is held rather than shown. The is_error result turns it into
  // result_error, and the held copy is discarded, so finish releases nothing.
  EXPECT_EQ(text, "");
  EXPECT_EQ(finish(st), "");
  EXPECT_EQ(error, "Invalid API key · Please run /login");
  EXPECT_TRUE(is_auth_error(*error));
}

TEST(StreamParser, ResultErrorText) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> lines;
    std::optional<std::string> error;
  };
  // result_error is set only on a line of type "result" whose is_error is the boolean true. Its
  // text is the result string if there is one, otherwise the held text, otherwise the string
  // entries of errors joined by newlines (non-strings skipped), otherwise an empty string.
  const Case cases[] = {
      {"result text", {R"({"type":"result","is_error":true,"result":"API Error: 500 boom"})"}, "API Error: 500 boom"},
      {"held text when result is missing",
       {R"({"message":{"content":[{"type":"text","text":"API Error: Connection error."}]}})",
        R"({"type":"result","is_error":true})"},
       "API Error: Connection error."},
      {"errors list",
       {R"({"type":"result","subtype":"error_during_execution","is_error":true,"errors":["first",5,"second"]})"},
       "first\nsecond"},
      {"nothing said", {R"({"type":"result","is_error":true})"}, ""},
      {"is_error not a boolean", {R"({"type":"result","is_error":"true","result":"x"})"}, std::nullopt},
      {"not a result", {R"({"type":"assistant","is_error":true})"}, std::nullopt},
  };
  for (const auto& c : cases) {
    StreamParser st(AgentProvider::Claude);
    std::optional<std::string> error;
    for (auto l : c.lines)
      if (auto r = parse_stream_line(st, l); r.result_error) error = r.result_error;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(StreamParser, Usage) {
  struct Case {
    std::string_view name, line;
    bool has;
    std::uint64_t in = 0, out = 0;
    std::optional<double> cost;
    std::optional<std::string> model;
  };
  // Usage exists only when "usage" is an object holding a valid input_tokens or output_tokens
  // count. A count is an integer from 0 up to the 64-bit maximum, written without a fraction or an
  // exponent, never a string. Cache counts are added to the input count only when input_tokens
  // itself is valid, and an invalid cache count is skipped on its own, as in 4 + 1 = 5.
  const Case cases[] = {
      {"all counts, modelUsage first key",
       R"({"usage":{"input_tokens":10,"cache_creation_input_tokens":5,"cache_read_input_tokens":2,"output_tokens":7},"total_cost_usd":0.25,"modelUsage":{"zeta":{},"Alpha":{},"beta":{}}})",
       true, 17, 7, 0.25, "Alpha"},
      {"only output", R"({"usage":{"output_tokens":3}})", true, 0, 3, std::nullopt, std::nullopt},
      {"negative input, no output", R"({"usage":{"input_tokens":-1,"cache_read_input_tokens":4}})", false},
      {"cache counts need input", R"({"usage":{"cache_read_input_tokens":4,"output_tokens":1}})", true, 0, 1},
      {"string model and integer cost", R"({"usage":{"input_tokens":1},"model":"m-1","total_cost_usd":2})", true, 1, 0,
       2.0, "m-1"},
      {"model wins over modelUsage", R"({"usage":{"input_tokens":1},"model":"m","modelUsage":{"a":1}})", true, 1, 0,
       std::nullopt, "m"},
      {"model only", R"({"model":"m","total_cost_usd":1})", false},
      {"fraction and exponent are not counts", R"({"usage":{"input_tokens":1.5,"output_tokens":1e3}})", false},
      {"string counts", R"({"usage":{"input_tokens":"3","output_tokens":2}})", true, 0, 2},
      {"bad cache count skipped",
       R"({"usage":{"input_tokens":4,"cache_creation_input_tokens":-2,"cache_read_input_tokens":1}})", true, 5, 0},
      {"negative cost", R"({"usage":{"output_tokens":1},"total_cost_usd":-0.5})", true, 0, 1, -0.5},
      {"cost as string", R"({"usage":{"output_tokens":1},"total_cost_usd":"0.5"})", true, 0, 1},
      {"empty modelUsage", R"({"usage":{"output_tokens":1},"modelUsage":{}})", true, 0, 1},
      {"usage not an object", R"({"usage":[1,2]})", false},
      {"huge count", R"({"usage":{"input_tokens":18446744073709551615}})", true, 18446744073709551615u, 0},
      {"count too big for 64 bits", R"({"usage":{"input_tokens":18446744073709551616}})", false},
  };
  for (const auto& c : cases) {
    auto r = parse_one(c.line);
    // ASSERT stops at the first case whose usage presence is wrong, before reading a value that
    // may not be there.
    ASSERT_EQ(r.usage.has_value(), c.has) << c.name;
    if (!c.has) continue;
    EXPECT_EQ(r.usage->input_tokens, c.in) << c.name;
    EXPECT_EQ(r.usage->output_tokens, c.out) << c.name;
    EXPECT_EQ(r.usage->cost_usd, c.cost) << c.name;
    EXPECT_EQ(r.usage->model, c.model) << c.name;
  }
}

TEST(StreamParser, SessionId) {
  // Any top-level string is taken as the session id exactly as written, even when empty or
  // containing a space; a non-string or a nested id is ignored.
  EXPECT_EQ(parse_one(R"({"session_id":""})").session_id, "");
  EXPECT_EQ(parse_one(R"({"session_id":"x y"})").session_id, "x y");  // as reported; the builder checks it
  EXPECT_EQ(parse_one(R"({"session_id":5})").session_id, std::nullopt);
  EXPECT_EQ(parse_one(R"({"event":{"session_id":"nested"}})").session_id, std::nullopt);
  // One line can carry text, session id and usage.
  auto all = parse_one(R"({"session_id":"s","usage":{"output_tokens":1},"delta":{"text":"t"}})");
  EXPECT_EQ(all.text, "t");
  EXPECT_EQ(all.session_id, "s");
  EXPECT_TRUE(all.usage);
}

TEST(StreamParser, HugeAndDeepLines) {
  // A 10 MB delta comes through whole.
  std::string big(10 << 20, 'a');
  // A 10 MiB delta text is emitted whole, with no cap or truncation.
  auto r = parse_one(R"({"delta":{"text":")" + big + R"("}})");
  EXPECT_EQ(r.text.size(), big.size());

  // A 10 MB line of plain text.
  EXPECT_EQ(parse_one(big).text.size(), big.size() + 1);

  // Deep nesting must not overflow the stack, complete or cut short.
  std::string deep(1 << 20, '[');
  // A million unclosed brackets are not valid JSON, so the line comes back as text plus a newline.
  EXPECT_EQ(parse_one(deep).text.size(), deep.size() + 1);
  std::string closed = deep + std::string(deep.size(), ']');
  // Once closed, the same nesting is a valid JSON array with no text in it, so it yields an empty
  // string rather than echoing the line.
  EXPECT_EQ(parse_one(closed).text, "");
}

}  // namespace
}  // namespace vostrel
