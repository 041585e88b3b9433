/*
 * Pins three text helpers of the run path: how compose_prompt joins preamble, context and prompt,
 * how UTF-8 is checked and lossily repaired, and how a byte budget is cut back to a character
 * boundary.
 */
#include <gtest/gtest.h>

#include "run/prompt.hpp"
#include "core/utf8.hpp"

namespace vostrel {
namespace {

TEST(ComposePrompt, PreambleContextSeparatorPrompt) {
  EXPECT_EQ(CONVERSATION_PREAMBLE.size(), 355u);
  EXPECT_EQ(compose_prompt("ask", ""), "ask");
  // An empty context leaves the prompt bare, but any non-empty one, even a single space, brings in
  // the preamble, the context and a --- separator.
  EXPECT_EQ(compose_prompt("ask", " "), std::string(CONVERSATION_PREAMBLE) + " \n\n---\n\nask");
}

TEST(Utf8, LossyDecodeReplacesEachIllFormedSubpart) {
  struct Case {
    std::string in, out;
    bool valid;
  };
  // Each ill-formed subpart gets its own replacement: a truncated form gives one, the overlong
  // pair two, the surrogate three and the code above the range four.
  const Case cases[] = {
      {"plain", "plain", true},
      {"\xC3\xA9", "\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       false},
      {"\xC3", "\xEF\xBF\xBD", false},  // truncated at the end
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x",
       false},                                                                          // truncated three-byte form
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},                                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},                  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
  }
}

TEST(Utf8, PrefixNeverEndsInsideACharacter) {
  const std::string s =
      "ab\xE2\x82\xAC"
      "c";  // a b € c
  EXPECT_EQ(utf8_prefix_length(s, 10), s.size());
  EXPECT_EQ(utf8_prefix_length(s, 6), 6u);
  EXPECT_EQ(utf8_prefix_length(s, 5), 5u);
  // Bytes 2 to 4 hold the euro sign, so budgets of 3 or 4 fall back to 2.
  EXPECT_EQ(utf8_prefix_length(s, 4), 2u);
  EXPECT_EQ(utf8_prefix_length(s, 3), 2u);
  EXPECT_EQ(utf8_prefix_length(s, 2), 2u);
}

}  // namespace
}  // namespace vostrel
