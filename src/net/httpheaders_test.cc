#include "net/httpheaders.h"

#include <gtest/gtest.h>

namespace fraymark::http {
namespace {

std::string Text(const std::vector<Header>& headers) {
  std::string out;
  for (const Header& h : headers) out += "[" + h.name + "|" + h.value + "]";
  return out;
}

// The same field lines, as a block and line by line, read the same.
TEST(HeaderLinesTest, FieldLines) {
  struct Case {
    std::vector<std::string_view> lines;  // without their line ends
    std::string want;
  } cases[] = {
      {{"Content-Type: application/json"}, "[Content-Type|application/json]"},
      {{"Location:/next", "X-Empty:", "X-Blank:   \t"},
       "[Location|/next][X-Empty|][X-Blank|]"},
      {{" \tName \t:  a: b:c \t"}, "[Name|a: b:c]"},
      // Obsolete folding continues the previous value after one space.
      {{"X-Long: one", "  two  ", "\tthree"}, "[X-Long|one two three]"},
      {{"A: 1", " "}, "[A|1 ]"},
      // A continuation without a field before it reads as a field line.
      {{"  Lead: x"}, "[Lead|x]"},
      // Ignored: no colon, an empty name.
      {{"no colon here", ": empty name", " \t: blank name", "B: 2"}, "[B|2]"},
      {{"Set-Cookie: a=1", "set-cookie: b=2"},
       "[Set-Cookie|a=1][set-cookie|b=2]"},
      {{"X: \xc3\xa9\x01\x7f"}, "[X|\xc3\xa9\x01\x7f]"},
      {{"X: a\r", "Y: b\r\r"}, "[X|a][Y|b]"},
  };
  for (const Case& c : cases) {
    for (std::string_view end : {"\r\n", "\n"}) {
      std::string block = "HTTP/1.1 200 OK" + std::string(end);
      HeaderLineReader reader;
      reader.Line("HTTP/1.1 200 OK" + std::string(end));
      std::vector<Header> one_by_one;
      for (std::string_view line : c.lines) {
        block += std::string(line) + std::string(end);
        reader.Line(std::string(line) + std::string(end));
        AddHeaderLine(line, &one_by_one);
      }
      block += end;
      reader.Line(end);
      EXPECT_EQ(Text(ParseHeaderBlock(block)), c.want) << block;
      EXPECT_EQ(Text(reader.headers()), c.want) << block;
      EXPECT_EQ(Text(one_by_one), c.want) << block;
      EXPECT_TRUE(reader.final_headers());
    }
  }
}

TEST(HeaderLinesTest, BlockSkipsStatusLineAndEmptyLines) {
  EXPECT_EQ(Text(ParseHeaderBlock("Name: status line\r\nA: 1\r\n\r\nB: 2")),
            "[A|1][B|2]");
  EXPECT_EQ(Text(ParseHeaderBlock("")), "");
  EXPECT_EQ(Text(ParseHeaderBlock("HTTP/1.1 204 No Content")), "");
}

TEST(HeaderLinesTest, InterimAnswersAndTrailers) {
  struct Case {
    std::vector<std::string_view> lines;  // with their line ends
    std::string status_line;
    std::string headers;
    bool final_headers;
  } cases[] = {
      {{"HTTP/1.1 100 Continue\r\n", "X-Interim: 1\r\n", "\r\n",
        "HTTP/1.1 200 OK\r\n", "A: 1\r\n", "\r\n", "Trailer-Field: t\r\n"},
       "HTTP/1.1 200 OK",
       "[A|1]",
       true},
      {{"HTTP/1.1 103 Early Hints\n", "Link: </a>\n", "\n"},
       "HTTP/1.1 103 Early Hints",
       "[Link|</a>]",
       false},
      {{"HTTP/1.1 302 Found \t\r\n", "Location: /x\r\n"},
       "HTTP/1.1 302 Found",
       "[Location|/x]",
       false},
      // A status line that does not read ends the headers all the same.
      {{"HTTP/1.1 abc\r\n", "\r\n", "A: 1\r\n"}, "HTTP/1.1 abc", "", true},
      {{"A: before any status line\r\n", "", "\r\n"},
       "",
       "[A|before any status line]",
       true},
  };
  for (const Case& c : cases) {
    HeaderLineReader reader;
    for (std::string_view line : c.lines) reader.Line(line);
    EXPECT_EQ(reader.status_line(), c.status_line) << c.lines[0];
    EXPECT_EQ(Text(reader.headers()), c.headers) << c.lines[0];
    EXPECT_EQ(reader.final_headers(), c.final_headers) << c.lines[0];
  }
}

}  // namespace
}  // namespace fraymark::http
