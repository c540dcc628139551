#include "reader/readahead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testing/testutil.h"

namespace fraymark {
namespace {

// A text whose every piece differs from its neighbours, so that a piece
// handed out twice, skipped or out of order shows.
std::string Numbered(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) {
    text += std::to_string(i);
    text += ',';
  }
  text.resize(size);
  return text;
}

TEST(ReadAheadTest, GivesTheWholeFileInOrder) {
  testing::TempDir dir;
  struct Case {
    size_t size;
    size_t piece;
    int buffers;
  };
  // An empty file, one shorter than a piece, one of exactly two pieces, and
  // longer ones with one buffer (reader and scanner take turns) or several.
  const Case cases[] = {{0, 64, 2},     {10, 64, 2},    {128, 64, 2},
                        {10000, 64, 1}, {10000, 97, 3}, {100000, 4096, 2}};
  for (const Case& c : cases) {
    const std::string text = Numbered(c.size);
    std::string name = "f";
    name += std::to_string(c.size);
    const std::string path = dir.Write(name, text);
    auto file = sys::InputFile::Open(path);
    ASSERT_TRUE(file) << file.error().message();
    std::string got;
    {
      ReadAhead ahead(&*file, c.piece, 16, c.buffers);
      for (;;) {
        auto piece = ahead.Next();
        ASSERT_TRUE(piece) << piece.error().message();
        if (piece->size == 0) break;
        ASSERT_LE(piece->size, c.piece);
        EXPECT_EQ(piece->data[piece->size], '\0');
        // The head room before the piece is the caller's to write.
        std::memset(piece->data - 16, '#', 16);
        got.append(piece->data, piece->size);
        ahead.Return(piece->data);
      }
      // Past the end it keeps saying so.
      auto again = ahead.Next();
      ASSERT_TRUE(again);
      EXPECT_EQ(again->size, 0u);
    }
    EXPECT_EQ(got, text) << "size " << c.size << ", piece " << c.piece;
    EXPECT_FALSE(file->ChangedWhileRead());
  }
}

// A scanner that stops early, with every buffer in its hands or filled,
// ends the reading thread without reading the rest.
TEST(ReadAheadTest, EndsWhileTheReaderWaitsForABuffer) {
  testing::TempDir dir;
  const std::string path = dir.Write("f", Numbered(1 << 20));
  auto file = sys::InputFile::Open(path);
  ASSERT_TRUE(file);
  ReadAhead ahead(&*file, 1024, 0, 2);
  auto first = ahead.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string(first->data, 6), Numbered(6));
  // Neither buffer is given back: the destructor must not wait for one.
}

}  // namespace
}  // namespace fraymark
