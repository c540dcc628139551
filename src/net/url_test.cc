#include "net/url.h"

#include <gtest/gtest.h>

namespace fraymark::http {
namespace {

TEST(UnescapeTest, UndoesWholeEscapesOnly) {
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"p%40ss%3Aw%2fd", "p@ss:w/d"},
      {"%C3%A9", "\xc3\xa9"},
      {"%00x", std::string("\0x", 2)},
      {"100%", "100%"},    // nothing after the sign
      {"%4", "%4"},        // one digit only
      {"%zz%41", "%zzA"},  // not hex, then an escape
      {"%%41", "%A"},
  };
  for (const auto& c : cases) EXPECT_EQ(Unescape(c.in), c.want) << c.in;
}

TEST(PortNumberTest, WrittenElseTheSchemesElseZero) {
  struct Case {
    const char* url;
    int want;
  } cases[] = {
      {"http://h/", 80},
      {"https://h/", 443},
      {"http://h:8080/", 8080},
      {"https://[::1]:8443/", 8443},
      {"http://h:65535/", 65535},
      {"http://h:65536/", 0},
      {"http://h:0/", 0},
      {"http://h:/", 80},
      {"ftp://h/", 0},
      {"http://h:99999999999/", 0},
  };
  for (const auto& c : cases) {
    auto url = ParseUrl(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(PortNumber(*url), c.want) << c.url;
  }
}

}  // namespace
}  // namespace fraymark::http
