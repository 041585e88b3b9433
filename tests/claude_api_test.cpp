#include "models/claude_api.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "agent_chunks.hpp"
#include "core/log.hpp"
#include "large_body.hpp"
#include "loopback_server.hpp"
#include "models/bounded_text.hpp"
#include "own_process.hpp"
#include "run/prompt.hpp"
#include "recording_app.hpp"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::BodyEnd;
using test::LoopbackServer;
using test::RecordingApp;
using test::stream_pieces;

std::string data(const json& event) { return "data: " + event.dump() + "\n"; }
std::string delta(std::string_view text) {
  return data({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
}
const std::string kStop = data({{"type", "message_stop"}});
std::string crlf(std::string line) { return line.insert(line.size() - 1, "\r"); }

std::string chunk(std::string_view text) { return test::chunk_delta("run-1", text); }
std::string done() { return test::chunk_done("run-1"); }
std::string failed(std::string_view error) { return test::chunk_failed("run-1", error); }
std::string usage(std::uint64_t in, std::uint64_t out) {
  return json{{"costUsd", nullptr},  {"inputTokens", in},    {"model", "claude-sonnet-5"},
              {"outputTokens", out}, {"provider", "claude"}, {"responseId", "run-1"}}
      .dump();
}

// One Messages API on 127.0.0.1 whose answer each test scripts.
struct ClaudeApiTest : ::testing::Test {
  LoopbackServer api;
  std::function<void(const httplib::Request&, httplib::Response&)> answer;
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  ClaudeApiOptions options;

  void SetUp() override {
    api.post("/v1/messages", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    api.start();
    options.api_url = api.url();
    options.connect_timeout = 2s;
    options.read_timeout = 1s;
  }

  ClaudeRunInput input() const { return ClaudeRunInput{.api_key = "sk-test", .prompt = "Hi"}; }

  // Runs one stream and returns "name payload" per event.
  std::vector<std::string> run(const ClaudeRunInput& in) {
    RunEvents events(app, "run-1");
    stream_claude_messages(events, in, options);
    EXPECT_TRUE(events.finished());
    return test::event_lines(*app);
  }
  std::vector<std::string> run() { return run(input()); }
};

using V = std::vector<std::string>;

TEST_F(ClaudeApiTest, StreamEndings) {
  struct Case {
    const char* name;
    V pieces;
    BodyEnd end;
    V events;
  };
  const std::string start = data(
      {{"type", "message_start"}, {"message", {{"id", "m"}, {"usage", {{"input_tokens", 25}, {"output_tokens", 1}}}}}});
  const std::string msg_delta = data({{"type", "message_delta"}, {"usage", {{"output_tokens", 120}}}});
  const Case cases[] = {
      {"full stream: usage replaced, sent once before the end; nothing read after message_stop",
       {start, data({{"type", "content_block_start"}}), data({{"type", "ping"}}), delta("Hel"), delta("lo"),
        data({{"type", "content_block_stop"}}), msg_delta, kStop, delta("late")},
       BodyEnd::Complete,
       {chunk("Hel"), chunk("lo"), "agent-usage " + usage(25, 120), done()}},
      {"ends without a marker: success, and no usage when both counts are 0",
       {delta("a"), "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"lost"},
       BodyEnd::Complete,
       {chunk("a"), done()}},
      {"[DONE] with blanks around it",
       {delta("x"), "data:   [DONE]  \n", delta("y")},
       BodyEnd::Stall,
       {chunk("x"), done()}},
      {"CR LF lines, event lines, comments, data without the blank, empty and odd deltas",
       {"event: content_block_delta\r\n", crlf(delta("a")), ": keep-alive\r\n",
        "data:" + json{{"type", "content_block_delta"}, {"delta", {{"text", "no blank"}}}}.dump() + "\n", delta(""),
        data({{"type", "content_block_delta"}, {"delta", {{"text", 5}}}}), data({{"type", 7}}), data({{"no", "type"}}),
        "data: {not json\n", "data: [1,2]\n", kStop},
       BodyEnd::Complete,
       {chunk("a"), done()}},
      {"error event ends the run; the following message_stop is never read",
       {start, delta("part"),
        data({{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}}), kStop},
       BodyEnd::Complete,
       {chunk("part"), failed("Overloaded")}},
      {"error event without a message",
       {data({{"type", "error"}, {"error", {{"message", 3}}}})},
       BodyEnd::Stall,
       {failed("Unknown API error")}},
      {"usage fields that are not non-negative integers are ignored",
       {data({{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", -3}, {"output_tokens", 2.5}}}}}}),
        data({{"type", "message_delta"}, {"usage", {{"input_tokens", 9}, {"output_tokens", "7"}}}}), kStop},
       BodyEnd::Complete,
       {"agent-usage " + usage(9, 0), done()}},
      {"a two-byte character split between pieces arrives whole; bad bytes become U+FFFD",
       {"data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"caf\xC3", "\xA9\"}}\n",
        "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"a\xFF"
        "b\"}}\n",
        kStop},
       BodyEnd::Complete,
       {chunk("caf\xC3\xA9"),
        chunk("a\xEF\xBF\xBD"
              "b"),
        done()}},
      {"a stall between pieces is a read error after the text so far",
       {delta("so far")},
       BodyEnd::Stall,
       {chunk("so far"), failed("Stream read error: no data received for 1000 ms")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app = std::make_shared<RecordingApp>();
    answer = [&](const httplib::Request&, httplib::Response& res) { stream_pieces(api, res, c.pieces, 5ms, c.end); };
    EXPECT_EQ(run(), c.events);
  }
}

TEST_F(ClaudeApiTest, AStreamDroppedMidwayIsAReadError) {
  answer = [&](const httplib::Request&, httplib::Response& res) {
    stream_pieces(api, res, {delta("x")}, 0ms, BodyEnd::Abort);
  };
  const auto got = run();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], chunk("x"));
  EXPECT_TRUE(json::parse(got[1])["error"].get<std::string>().starts_with("Stream read error: ")) << got[1];
}

TEST_F(ClaudeApiTest, SlowStreamsLiveAsLongAsEachWaitIsShort) {
  options.read_timeout = 400ms;  // the stream takes 500 ms, each wait 100 ms
  answer = [&](const httplib::Request&, httplib::Response& res) {
    stream_pieces(api, res, {delta("1"), delta("2"), delta("3"), delta("4"), delta("5"), kStop}, 100ms);
  };
  EXPECT_EQ(run(), (V{chunk("1"), chunk("2"), chunk("3"), chunk("4"), chunk("5"), done()}));
}

TEST_F(ClaudeApiTest, StatusAndSendingFailures) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string content_type;
    std::string error;
  };
  const Case cases[] = {
      {"401", 401, R"({"error":{"message":"invalid x-api-key"}})", "application/json",
       "Invalid Anthropic API key. Check your API key in Settings."},
      {"401 without a body", 401, "", "text/plain", "Invalid Anthropic API key. Check your API key in Settings."},
      {"429", 429, "slow down", "text/plain", "Anthropic API rate limit exceeded. Please wait and try again."},
      {"400 with a message", 400,
       R"({"type":"error","error":{"type":"invalid_request_error","message":"max_tokens: too big"}})",
       "application/json", "Anthropic API error: max_tokens: too big"},
      {"400 not JSON", 400, "oops", "text/plain", "Anthropic API returned 400 Bad Request: oops"},
      {"400 JSON without a text message", 400, R"({"error":{"message":1}})", "application/json",
       R"(Anthropic API returned 400 Bad Request: {"error":{"message":1}})"},
      {"500", 500, R"({"error":{"message":"boom"}})", "application/json",
       R"(Anthropic API returned 500 Internal Server Error: {"error":{"message":"boom"}})"},
      {"unregistered code, Latin-1 body", 599, "caf\xE9", "text/plain; charset=iso-8859-1",
       "Anthropic API returned 599 <unknown status code>: caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app = std::make_shared<RecordingApp>();
    answer = [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, c.content_type.c_str());
    };
    EXPECT_EQ(run(), V{failed(c.error)});
  }

  app = std::make_shared<RecordingApp>();
  answer = [&](const httplib::Request&, httplib::Response& res) {
    api.hold();
    res.set_content("late", "text/plain");
  };
  EXPECT_EQ(run(), V{failed("Anthropic API request timed out.")});

  app = std::make_shared<RecordingApp>();
  options.api_url = "http://127.0.0.1:" + std::to_string(test::closed_port());
  EXPECT_EQ(run(), V{failed("Cannot connect to Anthropic API. Check your internet connection.")});
}

TEST_F(ClaudeApiTest, AKeyThatCannotBeAHeaderIsRefusedBeforeSending) {
  auto in = input();
  in.api_key = "sk-ant-secret\r\nX-Injected: 1";
  const auto got = run(in);
  ASSERT_EQ(got.size(), 1u);
  const std::string error = json::parse(got[0])["error"];
  EXPECT_TRUE(error.starts_with("Anthropic API request failed: ")) << error;
  EXPECT_NE(error.find("x-api-key"), std::string::npos) << error;
  EXPECT_EQ(error.find("secret"), std::string::npos) << "the key is never shown";
  EXPECT_TRUE(api.requests().empty());
}

TEST_F(ClaudeApiTest, RequestHeadersBodyAndLogLines) {
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  ring->set_pattern("%l %v");
  logger("vostrel_lib::claude_api")->sinks().push_back(ring);
  answer = [&](const httplib::Request&, httplib::Response& res) { stream_pieces(api, res, {delta("ok"), kStop}); };

  auto in = input();
  in.system_prompt = "Be brief.";
  in.conversation_context = "alice: hello";
  in.prompt = "What now?";
  EXPECT_EQ(run(in), (V{chunk("ok"), done()}));

  // Without system prompt or context: no `system`, and the prompt as is.
  app = std::make_shared<RecordingApp>();
  run(input());
  logger("vostrel_lib::claude_api")->sinks().pop_back();

  const auto seen = api.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/messages");
  auto header = [&](std::string_view name) {
    const auto it = seen[0].headers.find(std::string(name));
    return it == seen[0].headers.end() ? std::string("(none)") : it->second;
  };
  EXPECT_EQ(header("x-api-key"), "sk-test");
  EXPECT_EQ(header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(header("content-type"), "application/json");
  EXPECT_EQ(header("Accept"), "(none)");
  EXPECT_EQ(json::parse(seen[0].body),
            (json{{"model", "claude-sonnet-5"},
                  {"max_tokens", 64000},
                  {"stream", true},
                  {"system", "Be brief."},
                  {"messages",
                   {{{"role", "user"},
                     {"content", {{{"type", "text"}, {"text", compose_prompt("What now?", "alice: hello")}}}}}}}}));
  EXPECT_EQ(json::parse(seen[1].body),
            (json{{"model", "claude-sonnet-5"},
                  {"max_tokens", 64000},
                  {"stream", true},
                  {"messages", {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "Hi"}}}}}}}}));

  const auto lines = ring->last_formatted();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0],
            "info [claude_api] Starting HTTP stream \u2014 0 attachments, prompt len=9, context "
            "len=12\n");
  EXPECT_EQ(lines[1],
            "info [claude_api] Sending request \u2014 model=claude-sonnet-5, content_blocks=1, "
            "system_len=9\n");
  EXPECT_EQ(lines[2], "info [claude_api] Response status: 200 OK\n");
  for (const auto& line : lines) EXPECT_EQ(line.find("sk-test"), std::string::npos);
}

TEST_F(ClaudeApiTest, AttachmentsGoAheadOfThePrompt) {
  LoopbackServer service;
  service.get(R"(/api/attachments/([^/]+)/download)", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "https://storage.example/shot.png?sig=1");
  });
  service.start();
  answer = [&](const httplib::Request&, httplib::Response& res) { stream_pieces(api, res, {delta("seen"), kStop}); };

  auto in = input();
  in.attachments = {
      {.id = "a1", .filename = "shot.png", .mime_type = "image/png", .file_size = 10, .blob_url = "k/shot.png"},
      {.id = "a2",
       .filename = "x.bin",
       .mime_type = "application/octet-stream",
       .file_size = 3,
       .blob_url = "k/x.bin"}};
  in.api_base_url = service.url() + "/";
  in.auth_token = "tok";
  EXPECT_EQ(run(in), (V{chunk("seen"), done()}));
  const json content = json::parse(api.requests().at(0).body)["messages"][0]["content"];
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(content[0], (json{{"type", "image"},
                              {"source", {{"type", "url"}, {"url", "https://storage.example/shot.png?sig=1"}}}}));
  EXPECT_EQ(content[1]["text"],
            "[File: x.bin (3 bytes, application/octet-stream) \u2014 binary file, cannot display "
            "contents]");
  EXPECT_EQ(content[2], (json{{"type", "text"}, {"text", "Hi"}}));
}

// Tens of megabytes on one event line, or as an error body: the run reads on
// past the line (or shows the start of the body), and the program grows by a few
// MiB at most.
TEST_F(ClaudeApiTest, AHugeLineOrErrorBodyIsNotHeld) {
  answer = [&](const httplib::Request&, httplib::Response& res) { stream_pieces(api, res, {delta("warm"), kStop}); };
  run();  // loads the HTTP library before counting
  constexpr std::size_t kHuge = 48 * test_support::kMiB;
  struct Case {
    const char* name;
    int status;
    std::string head;
    std::string tail;
    V events;
  };
  const std::string shown = std::string(kMaxShownErrorBodyBytes, 'x') + "... (truncated)";
  const std::string json_start = R"({"error":{"message":")";
  const Case cases[] = {
      {"an event line", 200, R"(data: {"type":"content_block_delta","delta":{"text":")",
       "\"}}\n" + delta("after") + kStop, V{chunk("after"), done()}},
      {"an error body", 500, "", "", V{failed("Anthropic API returned 500 Internal Server Error: " + shown)}},
      {"a 400 body cut inside its JSON", 400, json_start, "\"}}",
       V{failed("Anthropic API returned 400 Bad Request: " + json_start + shown.substr(json_start.size()))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app = std::make_shared<RecordingApp>();
    answer = [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      test::send_large_body(res, "text/event-stream", c.head, kHuge, 'x', c.tail);
    };
    test_support::PeakGrowth peak;
    EXPECT_EQ(run(), c.events);
    EXPECT_LT(peak.bytes(), test_support::resident_bound(8 * test_support::kMiB))
        << "grew by " << peak.bytes() / test_support::kMiB << " MiB";
  }
}

// A service or storage that stops answering while an attachment is fetched
// ends the run with a sentence naming the file, under the run's own read
// limit; the Messages API is never asked.
TEST_F(ClaudeApiTest, AStalledAttachmentEndsTheRun) {
  options.read_timeout = 200ms;
  LoopbackServer service;
  LoopbackServer storage;
  service.get(R"(/api/attachments/([^/]+)/download)", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.matches[1] == "held") return service.hold();
    res.status = 302;
    res.set_header("Location", storage.url() + "/notes.txt");
  });
  storage.get("/notes.txt", [&](const httplib::Request&, httplib::Response& res) {
    stream_pieces(storage, res, {"the start"}, 0ms, BodyEnd::Stall, "text/plain");
  });
  service.start();
  storage.start();
  options.storage_origin = storage.url();
  struct Case {
    const char* name;
    const char* id;
    std::string error;
  };
  const Case cases[] = {
      {"the download path answers nothing", "held",
       "The attachment notes.txt could not be downloaded: no response within 200 ms of sending the request."},
      {"the storage stops mid-file", "stalls",
       "The attachment notes.txt could not be downloaded: no data received for 200 ms."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app = std::make_shared<RecordingApp>();
    auto in = input();
    in.attachments = {
        {.id = c.id, .filename = "notes.txt", .mime_type = "text/plain", .file_size = 9, .blob_url = "k/notes.txt"}};
    in.api_base_url = service.url();
    in.auth_token = "tok";
    EXPECT_EQ(run(in), V{failed(c.error)});
  }
  EXPECT_TRUE(api.requests().empty());
}

}  // namespace
}  // namespace vostrel
