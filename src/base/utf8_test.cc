#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace fraymark {
namespace {

TEST(CompleteUtf8PrefixTest, LeavesOutOnlyAnUnfinishedLastCharacter) {
  struct Case {
    std::string_view text;
    size_t whole;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xc3\xa9", 3},         // é, whole
      {"a\xc3", 1},             // é cut after its first byte
      {"\xe2\x80\x94", 3},      // —, whole
      {"x\xe2\x80", 1},         // — cut after two bytes
      {"x\xe2", 1},             // ... after one
      {"\xf0\x9f\x98\x80", 4},  // an emoji, whole
      {"\xf0\x9f\x98", 0},      // ... cut after three bytes
      {"ab\x80", 3},            // a stray continuation byte
      {"\x80\x80\x80\x80", 4},  // only continuation bytes
      {"\xff", 1},              // bytes that begin nothing
      {"a\xc0", 2},
      {"a\xf8", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompleteUtf8Prefix(c.text), c.whole)
        << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace fraymark
