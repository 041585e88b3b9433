#include "models/sse.hpp"

#include <gtest/gtest.h>

namespace vostrel {
namespace {

struct Fed {
  std::vector<std::string> payloads;
  SseReader::State state;
};

// Feeds `pieces` in order, as separate pieces of a body.
Fed feed(const std::vector<std::string>& pieces, int stop_after = -1) {
  Fed out;
  SseReader reader([&](std::string_view payload) {
    out.payloads.emplace_back(payload);
    return static_cast<int>(out.payloads.size()) != stop_after;
  });
  for (const auto& p : pieces) reader.feed(p);
  out.state = reader.state();
  return out;
}

using V = std::vector<std::string>;

TEST(SseReader, LinesAndPayloads) {
  struct Case {
    const char* name;
    V pieces;
    V payloads;
    SseReader::State state;
  };
  using S = SseReader::State;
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

}  // namespace
}  // namespace vostrel
