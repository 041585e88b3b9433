#include "models/sse.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"

namespace vostrel {
namespace {

struct Fed {
  std::vector<std::string> payloads;
  SseReader::State state;
};

// Feeds `pieces` in order, as separate pieces of a body.
Fed feed(const std::vector<std::string>& pieces, int stop_after = -1, std::size_t max_line = kMaxSseLineBytes) {
  Fed out;
  SseReader reader(
      [&](std::string_view payload) {
        out.payloads.emplace_back(payload);
        return static_cast<int>(out.payloads.size()) != stop_after;
      },
      max_line);
  for (const auto& p : pieces) reader.feed(p);
  out.state = reader.state();
  return out;
}

using V = std::vector<std::string>;
using S = SseReader::State;

// One case of a reader's table: what arrives in which pieces, what it gives out.
struct Case {
  const char* name;
  V pieces;
  V payloads;
  S state;
};

TEST(SseReader, LinesAndPayloads) {
  const Case cases[] = {
      {"one line", {"data: {\"a\":1}\n"}, {"{\"a\":1}"}, S::Reading},
      {"CR LF and several CRs", {"data: x\r\n", "data: y\r\r\n"}, {"x", "y"}, S::Reading},
      {"a lone CR does not end a line", {"data: x\ry\n"}, {"x\ry"}, S::Reading},
      {"other lines ignored",
       {"event: content_block_delta\n", ": comment\n", "\n", "data:nospace\n", "id: 1\n", "data: ok\n"},
       {"ok"},
       S::Reading},
      {"an empty data payload still counts", {"data: \n"}, {""}, S::Reading},
      {"five bytes is not a data line", {"data:\n"}, {}, S::Reading},
      {"split anywhere", {"da", "ta: he", "llo\nda", "ta: wor", "ld\n"}, {"hello", "world"}, S::Reading},
      {"many lines in one piece", {"data: 1\ndata: 2\ndata: 3\n"}, {"1", "2", "3"}, S::Reading},
      {"bytes after the last LF are not a line", {"data: 1\ndata: 2"}, {"1"}, S::Reading},
      {"DONE ends the stream", {"data: 1\ndata: [DONE]\ndata: 2\n"}, {"1"}, S::Done},
      {"DONE with blanks", {"data:  [DONE] \t\r\n", "data: 2\n"}, {}, S::Done},
      {"DONE inside text is data", {"data: [DONE]x\n"}, {"[DONE]x"}, S::Reading},
      {"a character split between pieces arrives whole", {"data: caf\xC3", "\xA9\n"}, {"caf\xC3\xA9"}, S::Reading},
      {"a four-byte character split three ways",
       {"data: \xF0\x9F", "\x98", "\x80!\n"},
       {"\xF0\x9F\x98\x80!"},
       S::Reading},
      {"ill-formed bytes become U+FFFD", {"data: a\xFF\xC3z\n"}, {"a\xEF\xBF\xBD\xEF\xBF\xBDz"}, S::Reading},
      {"ill-formed bytes before or outside data lines",
       {"event: \xFF\n",
        "\xFF"
        "data: x\n",
        "data: y\n"},
       {"y"},
       S::Reading},
  };
  for (const auto& c : cases) {
    const auto got = feed(c.pieces);
    EXPECT_EQ(got.payloads, c.payloads) << c.name;
    EXPECT_EQ(got.state, c.state) << c.name;
  }
}

TEST(SseReader, StopsWhenTheCallbackSaysSoAndIgnoresLaterPieces) {
  const auto got = feed({"data: 1\ndata: 2\ndata: 3\n", "data: 4\n"}, 2);
  EXPECT_EQ(got.payloads, (V{"1", "2"}));
  EXPECT_EQ(got.state, SseReader::State::Stopped);
}

TEST(SseReader, ALongLineInTinyPieces) {
  const std::string text(200000, 'x');
  V pieces;
  const std::string line = "data: " + text + "\n";
  for (std::size_t i = 0; i < line.size(); i += 7) pieces.push_back(line.substr(i, 7));
  const auto got = feed(pieces);
  ASSERT_EQ(got.payloads.size(), 1u);
  EXPECT_EQ(got.payloads[0], text);
}

// A line longer than the limit is skipped, wherever the pieces split it, and the
// next line is read; a line of exactly the limit is a line like any other.
TEST(SseReader, LinesOverTheLimitAreSkipped) {
  constexpr std::size_t kLimit = 16;
  const std::string fits = "data: " + std::string(kLimit - 6, 'a');  // 16 bytes before its LF
  const std::string over = "data: " + std::string(kLimit - 5, 'b');  // 17
  const Case cases[] = {
      {"exactly the limit is read", {fits + "\n"}, {fits.substr(6)}, S::Reading},
      {"one byte over, whole in one piece", {over + "\ndata: next\n"}, {"next"}, S::Reading},
      {"over the limit across pieces", {"data: 0123", "456789", "abcdef\ndata: ", "next\n"}, {"next"}, S::Reading},
      {"the limit counts the carriage returns", {fits + "\r\ndata: next\n"}, {"next"}, S::Reading},
      {"a skipped line's tail can't end the stream", {over, "data: [DONE]\n", "data: [DONE]\n"}, {}, S::Done},
      {"a long line without its LF holds nothing back", {"data: x\n", over, over}, {"x"}, S::Reading},
  };
  for (const auto& c : cases) {
    const auto got = feed(c.pieces, -1, kLimit);
    EXPECT_EQ(got.payloads, c.payloads) << c.name;
    EXPECT_EQ(got.state, c.state) << c.name;
  }
}

// Tens of megabytes on one line, as a model service's body arrives (16 KiB
// pieces): the reader never holds more than its limit, says once that it
// skipped the line, and reads the stream on.
TEST(SseReader, AHugeLineIsNeverHeld) {
  test::LogCapture log;
  std::vector<std::string> payloads;
  SseReader reader([&](std::string_view payload) { return payloads.emplace_back(payload), true; });
  const std::string piece(16 * 1024, 'x');
  reader.feed("data: {\"huge\":\"");
  std::size_t most_held = 0;
  for (std::size_t fed = 0; fed < 48u * 1024 * 1024; fed += piece.size()) {
    reader.feed(piece);
    most_held = std::max(most_held, reader.held_bytes());
  }
  reader.feed("\"}\ndata: after\n");
  EXPECT_LE(most_held, kMaxSseLineBytes);
  EXPECT_LT(reader.held_bytes(), 1024u);  // the skipped line's bytes were given back
  EXPECT_EQ(payloads, V{"after"});
  EXPECT_EQ(reader.skipped_lines(), 1u);
  EXPECT_EQ(log.find(spdlog::level::warn, "vostrel_lib::sse", "Skipped a server-sent-event line longer than").size(),
            1u);
}

}  // namespace
}  // namespace vostrel
