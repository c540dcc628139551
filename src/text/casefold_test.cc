#include "text/casefold.h"

#include <gtest/gtest.h>

namespace fraymark {
namespace {

TEST(CaseFoldTest, SimpleFold) {
  EXPECT_EQ(SimpleFold('A'), U'a');
  EXPECT_EQ(SimpleFold('a'), U'a');
  EXPECT_EQ(SimpleFold(0x212A), U'k');    // KELVIN SIGN
  EXPECT_EQ(SimpleFold(0x00C9), 0x00E9);  // É
  EXPECT_EQ(SimpleFold(0x0130), 0x0130);  // İ folds only to two characters
  EXPECT_EQ(SimpleFold(0x1E9E), 0x00DF);  // capital sharp s, status S
  EXPECT_EQ(SimpleFold(0x10400), 0x10428);
  EXPECT_EQ(SimpleFold('1'), U'1');
}

TEST(CaseFoldTest, EqualFold) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"C:\\Games\\Uploader.exe", "c:\\games\\UPLOADER.EXE", true},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", true},  // Été
      {"\xe2\x84\xaa", "k", true},                       // Kelvin sign
      {"stra\xc3\x9f"
       "e",
       "STRASSE", false},  // no full folding
      {"abc", "abcd", false},
      {"", "", true},
      {"a\xff", "A\xff", true},   // the same stray byte
      {"a\xff", "a\xfe", false},  // different stray bytes
      {"\xff", "\xef\xbf\xbd", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " | " << c.b;
  }
}

TEST(CaseFoldTest, TrimSpace) {
  EXPECT_EQ(TrimSpace("  a b \t\r\n"), "a b");
  EXPECT_EQ(TrimSpace("\xc2\xa0x\xe3\x80\x80"), "x");  // NBSP, ideographic
  EXPECT_EQ(TrimSpace("\xe2\x80\x83"), "");            // em space
  EXPECT_EQ(TrimSpace("x\xff "), "x\xff");
  EXPECT_EQ(TrimSpace("\xe2\x80\x8b"
                      "x"),
            "\xe2\x80\x8b"
            "x");  // ZWSP stays
  EXPECT_EQ(TrimSpace(""), "");
}

}  // namespace
}  // namespace fraymark
