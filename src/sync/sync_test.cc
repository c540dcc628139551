/*
 * Checks the two helpers behind the "new:" log lines: the text form of a value and the byte length
 * of a string entry of a match. Both read just their arguments, so the cases need no files, state
 * or client.
 */
#include "sync/sync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fraymark {
namespace {

MapPtr MakeMap(std::initializer_list<ValueMap::value_type> kv) {
  return std::make_shared<const ValueMap>(kv);
}

TEST(FormatValueVTest, Forms) {
  // Items are joined by a space and strings are not quoted, so this three-item list reads as "[1
  // <nil> a b]".
  ValueList list{Value::Int(1), Value(), Value::String("a b")};
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {Value(), "<nil>"},
      {Value::Bool(true), "true"},
      {Value::Int(-42), "-42"},
      {Value::Float(2.5), "2.5"},
      {Value::Float(1e6), "1e+06"},
      {Value::Float(1.5e-5), "1.5e-05"},
      {Value::Float(123456), "123456"},
      {Value::Float(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {Value::Float(-std::numeric_limits<double>::infinity()), "-Inf"},
      {Value::String("v2"), "v2"},
      {Value::List(list), "[1 <nil> a b]"},
      {Value::Map(ValueMap{{"b", Value::Int(2)}, {"a", Value::Int(1)}}),
       "map[a:1 b:2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatValueV(&c.v), c.want);
  EXPECT_EQ(FormatValueV(nullptr), "<nil>");
}

TEST(MlenTest, ByteLengthOfStringEntriesElseMinusOne) {
  Match m{"x", MakeMap({{"ciphertext", Value::String("a\xc3\xa9"
                                                     "b")},
                        {"num", Value::Int(5)},
                        {"nil", Value()}})};
  // The accented letter takes two bytes, so the length is 1 + 2 + 1 = 4.
  EXPECT_EQ(mlen(m, "ciphertext"), 4);
  EXPECT_EQ(mlen(m, "num"), -1);
  EXPECT_EQ(mlen(m, "nil"), -1);
  EXPECT_EQ(mlen(m, "missing"), -1);
}

}  // namespace
}  // namespace fraymark
