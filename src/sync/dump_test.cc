#include "sync/dump.h"

#include <gtest/gtest.h>

#include <limits>

#include "testing/dumpdoc.h"

namespace fraymark {
namespace {

using testing::EncodeDump;

MapPtr MakeMap(std::initializer_list<ValueMap::value_type> kv) {
  return std::make_shared<const ValueMap>(kv);
}

TEST(EncodeDumpTest, LayoutEmptyAndFailure) {
  auto a = EncodeDump({});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, "[]\n");

  ValueList inner{Value::Map(ValueMap()), Value::Int(1)};
  auto doc = EncodeDump(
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

  auto bad = EncodeDump({MakeMap(
      {{"v", Value::Float(std::numeric_limits<double>::infinity())}})});
  EXPECT_FALSE(bad.has_value());
}

}  // namespace
}  // namespace fraymark
