#include "reader/lexer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "testing/testutil.h"

namespace fraymark::plain {
namespace {

using testing::TempDir;

// One token as text: its kind, its text or number, and where it starts.
struct Token {
  Tok tok;
  std::string text;
  double number;
  uint64_t offset;
  bool operator==(const Token&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Token& t) {
  return os << static_cast<int>(t.tok) << " \"" << t.text << "\" " << t.number
            << " @" << t.offset;
}

// Every token of the file at `path`, read in pieces of `piece` bytes;
// nullopt where the lexer declines.
std::optional<std::vector<Token>> Tokens(const std::string& path, size_t piece,
                                         bool read_ahead = false) {
  auto file = sys::InputFile::Open(path);
  EXPECT_TRUE(file.has_value());
  Lexer lex(&*file, Clock::now() + std::chrono::minutes(1), read_ahead, piece);
  std::vector<Token> out;
  try {
    lex.Start();
    while (lex.tok() != Tok::kEof) {
      const bool has_text =
          lex.tok() == Tok::kName || lex.tok() == Tok::kString;
      out.push_back({lex.tok(), has_text ? std::string(lex.text()) : "",
                     lex.tok() == Tok::kNumber ? lex.number() : 0,
                     lex.TokenOffset()});
      lex.Next();
    }
  } catch (const Declined&) {
    return std::nullopt;
  }
  return out;
}

TEST(LexerTest, ATokenAcrossTwoPiecesReadsAsInOne) {
  // Every kind of token, in pieces of every size from 1 byte up, so that
  // a piece ends inside each of them.
  const std::string text =
      "#!first line\nFraymarkDB = { [\"key\"] = \"a\\nb\\065\", 12.5e3, "
      "0x1F, -7, .5, [==[lo]]ng]==], -- comment\r\n --[[ long\ncomment ]] "
      "true, nil, false, name_1; 'it''s', \"\\\r\nx\" }";
  TempDir dir;
  const std::string path = dir.Write("f.lua", text);
  const auto whole = Tokens(path, 1 << 16);
  ASSERT_TRUE(whole.has_value());
  ASSERT_GT(whole->size(), 20u);
  EXPECT_EQ((*whole)[4].text, "key");
  EXPECT_EQ((*whole)[7].text,
            "a\nb"
            "A");
  for (size_t piece = 1; piece <= 40; ++piece) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(Tokens(path, piece), whole);
  }
}

TEST(LexerTest, KeptBytesOverflowTheRoomInFrontOfAPiece) {
  // A file read ahead comes in pieces with room in front of each for what
  // the lexer keeps (a quarter of a piece); a string longer than that, or
  // a capture, across a piece's edge moves to a buffer of the lexer's own.
  std::string body;
  for (size_t i = 0; body.size() < (700 << 10); ++i) {
    body += static_cast<char>('a' + i % 26);
    if (i % 1000 == 999) body += "\\n";
  }
  const std::string small(100, 's');
  std::string text = "x = { ";
  // Short tokens up to near the end of the first piece, then the string
  // across the edge, then short ones across the next edges.
  while (text.size() < kPieceSize - 50) text += "\"" + small + "\", ";
  text += "\"" + body + "\", ";
  for (int i = 0; i < 6000; ++i) text += "\"" + small + "\", ";
  text += "}";
  TempDir dir;
  const std::string path = dir.Write("f.lua", text);
  const auto plain = Tokens(path, kPieceSize);
  const auto ahead = Tokens(path, kPieceSize, /*read_ahead=*/true);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(ahead, plain);
  size_t longest = 0;
  for (const Token& t : *ahead) longest = std::max(longest, t.text.size());
  EXPECT_GT(longest, kPieceSize);

  // A capture that outgrows the room in front: the text of a table whose
  // tokens span several pieces stays whole.
  auto file = sys::InputFile::Open(path);
  ASSERT_TRUE(file.has_value());
  Lexer lex(&*file, Clock::now() + std::chrono::minutes(1), true);
  lex.Start();
  lex.Next();
  lex.Next();
  ASSERT_EQ(lex.tok(), Tok::kLBrace);
  lex.BeginCapture();
  while (lex.tok() != Tok::kRBrace) lex.Next();
  EXPECT_EQ(lex.Captured(), std::string_view(text).substr(4));
}

TEST(LexerTest, EveryLongBracketLevel) {
  for (int level = 0; level <= 12; ++level) {
    SCOPED_TRACE(level);
    const std::string eq(level, '=');
    // Closers of other levels are text; the first line break is dropped,
    // and every line break is read as "\n".
    const std::string other = level == 0 ? "]=]" : "]]";
    const std::string text = "a = 1, [" + eq + "[\r\nA" + other +
                             "\r\nB\n\rC]" + eq + "], --[" + eq + "[ c" +
                             other + " ]" + eq + "] b";
    TempDir dir;
    const std::string path = dir.Write("f.lua", text);
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{4096}}) {
      const auto tokens = Tokens(path, piece);
      ASSERT_TRUE(tokens.has_value());
      ASSERT_EQ(tokens->size(), 7u);
      const Token& s = (*tokens)[4];
      EXPECT_EQ(s.tok, Tok::kString);
      EXPECT_EQ(s.text, "A" + other + "\nB\nC");
      // A long string starts at its opening bracket.
      EXPECT_EQ(s.offset, text.find("[" + eq + "["));
      EXPECT_EQ((*tokens)[6].text, "b");
      EXPECT_EQ((*tokens)[6].offset, text.size() - 1);
    }
  }
  // An opening bracket that is no long string's, and a level-0 one that
  // nests, are the interpreter's errors.
  for (const char* bad : {"a = [=x", "a = [[ [[ ]]", "a = [==[ ]=]"}) {
    SCOPED_TRACE(bad);
    TempDir dir;
    EXPECT_FALSE(Tokens(dir.Write("f.lua", bad), 4096).has_value());
  }
}

}  // namespace
}  // namespace fraymark::plain
