#include "text/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace fraymark {
namespace {

struct QuoteCase {
  std::string in;
  std::string want;
};

TEST(QuoteTest, MatchesGoStrconvQuote) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"yes", R"("yes")"},
      {" spaced  out ", R"(" spaced  out ")"},
      // Backslashes and double quotes get a backslash; a Windows path
      // shows every backslash doubled.
      {R"(C:\Games\World of Warcraft)", R"("C:\\Games\\World of Warcraft")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"'single'", R"("'single'")"},
      // Named control escapes.
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      // Other controls and DEL as two lower-case hex digits.
      {std::string("\x00\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      // Printable non-ASCII text stays as it is.
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
      {"a \xe2\x80\x94 b", "\"a \xe2\x80\x94 b\""},  // em dash
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // U+1F600
      {"\xf0\x9f\x9b\x9c", "\"\xf0\x9f\x9b\x9c\""},  // U+1F6DC, Unicode 15
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // a real U+FFFD
      // Non-printable runes as \u or \U with lower-case hex.
      {"\xc2\x85", R"("\u0085")"},                        // C1 control
      {"\xc2\xa0", R"("\u00a0")"},                        // no-break space
      {"\xc2\xad", R"("\u00ad")"},                        // soft hyphen
      {"\xcd\xb8", R"("\u0378")"},                        // unassigned
      {"\xe2\x80\x8b", R"("\u200b")"},                    // zero width space
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},  // line/para sep
      {"\xe3\x80\x80", R"("\u3000")"},                    // ideographic space
      {"\xee\x80\x80", R"("\ue000")"},                    // private use
      {"\xef\xbb\xbf", R"("\ufeff")"},                    // byte order mark
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},            // language tag
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},            // private use
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      // Bytes that are not valid UTF-8, one \x escape each.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                        // truncated
      {"\xc3(", R"("\xc3(")"},                        // bad continuation
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong '/'
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", R"("\xf8\x88\x80\x80\x80")"},
      {"ok\xe2\x80", R"("ok\xe2\x80")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GoQuote(c.in), c.want) << "input bytes: " << c.in;
  }
}

TEST(QuoteTest, DecodeRuneFollowsUtf8Rules) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t width;
  };
  const Case cases[] = {
      {"", kRuneError, 0},
      {"A", U'A', 1},
      {"\xc3\xa9x", 0xE9, 2},
      {"\xe2\x80\x94", 0x2014, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\xed\x9f\xbf", 0xD7FF, 3},  // just below the surrogates
      {"\xee\x80\x80", 0xE000, 3},  // just above them
      {"\xef\xbf\xbd", kRuneError, 3},
      {"\x80", kRuneError, 1},
      {"\xc1\xbf", kRuneError, 1},
      {"\xe0\x9f\xbf", kRuneError, 1},
      {"\xed\xbf\xbf", kRuneError, 1},
      {"\xf0\x8f\xbf\xbf", kRuneError, 1},
      {"\xf4\x90\x80\x80", kRuneError, 1},
      {"\xf5\x80\x80\x80", kRuneError, 1},
      {"\xe2\x80", kRuneError, 1},
  };
  for (const auto& c : cases) {
    const DecodedRune d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.width, c.width) << c.in;
  }
}

TEST(QuoteTest, PrintableRunesAtTableEdges) {
  EXPECT_TRUE(IsPrintRune(U' '));
  EXPECT_TRUE(IsPrintRune(U'~'));
  EXPECT_FALSE(IsPrintRune(0x7F));
  EXPECT_FALSE(IsPrintRune(0xA0));
  EXPECT_TRUE(IsPrintRune(0xA1));
  EXPECT_FALSE(IsPrintRune(0xAD));
  EXPECT_TRUE(IsPrintRune(0x4E00));   // inside the CJK ideograph range
  EXPECT_TRUE(IsPrintRune(0x9FFF));   // its last code point in Unicode 15
  EXPECT_TRUE(IsPrintRune(0xAC00));   // Hangul syllables
  EXPECT_FALSE(IsPrintRune(0xD800));  // surrogate
  EXPECT_FALSE(IsPrintRune(0xFFFF));
  EXPECT_TRUE(IsPrintRune(0x20000));
  EXPECT_FALSE(IsPrintRune(0x110000));
}

TEST(EscapeControlsTest, ControlsBecomeVisible) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"first line\r\nsecond", "first line\\r\\nsecond"},
      {"a\nb", "a\\nb"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b"
       "2J and \xc2\x85",
       "c1 \\u009b2J and \\u0085"},
      // Kept as they are: tabs, printable text, backslashes, non-ASCII
      // letters, the em dash, bytes that are not UTF-8.
      {"tab\there", "tab\there"},
      {"C:\\Games\\WoW \xe2\x80\x94 \xc3\xa9\xe9\xad\x94 \xc2\xa0",
       "C:\\Games\\WoW \xe2\x80\x94 \xc3\xa9\xe9\xad\x94 \xc2\xa0"},
      {"bad \xff\xc2", "bad \xff\xc2"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
    EXPECT_EQ(EscapeControls(EscapeControls(c.in)), c.want) << c.in;
  }
}

}  // namespace
}  // namespace fraymark
