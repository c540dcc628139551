#include "sync/dump.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "testing/dumpdoc.h"

namespace fraymark {
namespace {

using testing::EncodeDump;
using testing::WrittenDump;

MapPtr MakeMap(std::initializer_list<ValueMap::value_type> kv) {
  return std::make_shared<const ValueMap>(kv);
}

TEST(EncodeDumpTest, LayoutEmptyAndFailure) {
  auto a = WrittenDump({});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, "[]\n");

  ValueList inner{Value::Map(ValueMap()), Value::Int(1)};
  auto doc = WrittenDump(
      {MakeMap({{"matchId", Value::String("m")}, {"l", Value::List(inner)}}),
       MakeMap({{"matchId", Value::String("n")}})});
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*doc,
            "[\n"
            "  {\n"
            "    \"l\": [\n"
            "      {},\n"
            "      1\n"
            "    ],\n"
            "    \"matchId\": \"m\"\n"
            "  },\n"
            "  {\n"
            "    \"matchId\": \"n\"\n"
            "  }\n"
            "]\n");

  auto bad = WrittenDump({MakeMap(
      {{"v", Value::Float(std::numeric_limits<double>::infinity())}})});
  EXPECT_FALSE(bad.has_value());
}

// The document fills blocks of 2 MiB: elements that end exactly at a
// block's end, that straddle one, and that are larger than a block come
// out as the writer writes them one by one.
TEST(DumpDocumentTest, ElementsAcrossBlocks) {
  std::vector<MapPtr> maps;
  size_t total = 0;
  for (int i = 0; total < (size_t{9} << 20); ++i) {
    // Lengths that move the elements' ends across the blocks' edges, and
    // now and then one of 3 MiB.
    const size_t length =
        i % 97 == 50 ? (size_t{3} << 20) : 1000 + (i * 7919) % 60000;
    std::string id = "m";
    id += std::to_string(i);
    maps.push_back(MakeMap({{"matchId", Value::String(id)},
                            {"pad", Value::String(std::string(length, 'x'))}}));
    total += length;
  }
  auto want = EncodeDump(maps);
  auto got = WrittenDump(maps);
  ASSERT_TRUE(want.has_value() && got.has_value());
  EXPECT_EQ(got->size(), want->size());
  EXPECT_TRUE(*got == *want);
}

// Forgetting goes back to where the file began: its elements, and a
// failure among them, are gone; an earlier file's failure stays.
TEST(DumpDocumentTest, ForgetGoesBackToTheFilesStart) {
  const MapPtr a = MakeMap({{"matchId", Value::String("a")}});
  const MapPtr b = MakeMap({{"matchId", Value::String("b")}});
  const MapPtr nan =
      MakeMap({{"v", Value::Float(std::numeric_limits<double>::quiet_NaN())}});
  auto written = testing::DocumentText;
  DumpDocument doc;
  doc.BeginFile();
  doc.Add(*a);
  doc.BeginFile();
  doc.Add(*b);
  doc.Add(*nan);
  EXPECT_FALSE(written(doc).has_value());
  doc.Forget();
  EXPECT_EQ(written(doc).value_or(""), *EncodeDump({a}));
  doc.Add(*nan);
  doc.BeginFile();
  doc.Add(*b);
  doc.Forget();
  EXPECT_FALSE(written(doc).has_value());
}

}  // namespace
}  // namespace fraymark
