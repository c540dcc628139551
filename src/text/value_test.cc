/*
 * Checks the value tree from the outside, building values with the factories or in an arena and
 * reading them back through the accessors. Two ownership schemes are exercised: factory-made
 * values free their own parts, while arena-made ones are only borrowed and die with the arena. The
 * copy tests therefore destroy or overwrite the source before reading the copy, so a copy that
 * still shared storage would read freed memory. The map tests cover ordering, lookup and duplicate
 * keys.
 */
#include "text/value.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fraymark {
namespace {

// Returns the keys in iteration order as strings that own their bytes, so the result may outlive
// the map.
std::vector<std::string> Keys(const ValueMap& m) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : m) keys.emplace_back(key);
  return keys;
}

TEST(ValueTest, StringsKeepTheirBytesAtEveryLength) {
  // Up to 14 bytes are held inside the value, longer ones on the heap.
  for (size_t len : {0, 1, 13, 14, 15, 16, 100000}) {
    std::string s(len, 'x');
    // Byte 0 is NUL, and since 7 and 256 share no factor the pattern runs through all 256 byte
    // values before it repeats. A length cut at a terminator or a shifted byte would show.
    for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>(i * 7);
    Value v = Value::String(s);
    EXPECT_EQ(v.kind(), Value::Kind::kString);
    EXPECT_EQ(v.as_string(), s) << len;
    Value copy = v;
    Value moved = std::move(v);
    EXPECT_TRUE(v.is_null());
    // The move reset only the tag of v; its old pointer bytes are still there. Assigning must go
    // by the null tag and not free the block that moved now owns.
    v = Value::Int(3);
    EXPECT_EQ(copy.as_string(), s) << len;
    EXPECT_EQ(moved.as_string(), s) << len;
  }
}

TEST(ValueTest, ScalarsAndKinds) {
  EXPECT_EQ(Value().kind(), Value::Kind::kNull);
  EXPECT_TRUE(Value().is_null());
  EXPECT_EQ(Value::Bool(true).as_bool(), true);
  EXPECT_EQ(Value::Bool(false).kind(), Value::Kind::kBool);
  EXPECT_EQ(Value::Int(INT64_MIN).as_int(), INT64_MIN);
  EXPECT_EQ(Value::Int(-1).kind(), Value::Kind::kInt);
  EXPECT_EQ(Value::Float(-0.5).as_float(), -0.5);
  EXPECT_EQ(Value::Float(2).kind(), Value::Kind::kFloat);
  EXPECT_EQ(Value::List({}).kind(), Value::Kind::kList);
  EXPECT_EQ(Value::Map({}).kind(), Value::Kind::kMap);
}

TEST(ValueTest, CopiesAreDeepAndIndependent) {
  Value inner = Value::Map({{"s", Value::String(std::string(40, 'q'))},
                            {"l", Value::List({Value::Int(1)})}});
  // The braced list copies inner, so inner still has a tree of its own, which is dropped
  // separately below.
  Value outer = Value::List({inner, Value::String("short")});
  Value copy = outer;
  outer = Value::Bool(true);  // frees the original tree
  inner = Value();
  ASSERT_EQ(copy.as_list().size(), 2u);
  const ValueMap& m = copy.as_list()[0].as_map();
  EXPECT_EQ(m.find("s")->second.as_string(), std::string(40, 'q'));
  EXPECT_EQ(m.find("l")->second.as_list()[0].as_int(), 1);
  EXPECT_EQ(copy.as_list()[1].as_string(), "short");

  Value assigned = Value::String(std::string(30, 'a'));
  assigned = copy;
  EXPECT_EQ(assigned.as_list()[1].as_string(), "short");
  assigned = assigned;  // self-assignment keeps the value
  EXPECT_EQ(assigned.as_list().size(), 2u);
}

TEST(ValueMapTest, EntriesAreInUnsignedByteOrder) {
  // "B" (0x42) precedes "a" (0x61), and a prefix precedes its extensions. 0xC3 must sort last,
  // though it is negative where char is signed.
  ValueMap m{{"b", Value::Int(1)},    {"\xC3\xA9", Value::Int(2)},
             {"B", Value::Int(3)},    {"", Value::Int(4)},
             {"ab", Value::Int(5)},   {"a", Value::Int(6)},
             {"a\x01", Value::Int(7)}};
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"", "B", "a", "a\x01", "ab", "b",
                                               "\xC3\xA9"}));
  EXPECT_EQ(m.size(), 7u);
  EXPECT_FALSE(m.empty());
}

TEST(ValueMapTest, FindsKeysByTheirBytes) {
  ValueMap m{{"matchId", Value::String("x")},
             {std::string("n\0l", 3), Value::Int(1)},
             {"ciphertext", Value::Int(2)}};
  ASSERT_NE(m.find("matchId"), m.end());
  EXPECT_EQ(m.find("matchId")->second.as_string(), "x");
  EXPECT_EQ(m.find(std::string_view("n\0l", 3))->second.as_int(), 1);
  // The binary search stops at "n\0l", the first key not less than "n"; the equality check after
  // it turns that into a miss.
  EXPECT_EQ(m.find("n"), m.end());
  EXPECT_EQ(m.find("matchid"), m.end());
  EXPECT_EQ(m.find(""), m.end());
  EXPECT_TRUE(m.contains("ciphertext"));
  EXPECT_FALSE(m.contains("zzz"));
  EXPECT_EQ(ValueMap().find("a"), ValueMap().end());
  EXPECT_TRUE(ValueMap().empty());
}

TEST(ValueMapTest, OfEqualKeysTheFirstIsKept) {
  // Small maps and large ones are sorted by different means.
  for (int extra : {0, 100}) {
    std::vector<ValueMap::value_type> entries;
    entries.emplace_back("k", Value::Int(1));
    for (int i = 0; i < extra; ++i) {
      std::string key = "e";
      key += std::to_string(i);
      entries.emplace_back(key, Value::Int(i));
    }
    entries.emplace_back("k", Value::Int(2));
    entries.emplace_back("a", Value::Int(3));
    entries.emplace_back("k", Value::Int(4));
    ValueMap m(std::move(entries));
    // The three "k" entries collapse into one, so 104 entries leave 102.
    EXPECT_EQ(m.size(), static_cast<size_t>(extra) + 2);
    EXPECT_EQ(m.find("k")->second.as_int(), 1);
    EXPECT_EQ(m.find("a")->second.as_int(), 3);
    std::vector<std::string> keys = Keys(m);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  }
}

TEST(ValueArenaTest, TreeLivesInTheArenaAndCopiesOwnTheirParts) {
  const std::string long_key(20, 'k');
  const std::string long_text(100, 'z');
  Value copy;
  {
    ValueArena arena;
    Value* items = nullptr;
    // The list starts as four nulls, and writes through items show up in it because both refer to
    // the same array.
    Value list = arena.List(4, &items);
    items[0] = arena.String(long_text);
    items[1] = arena.String("short");
    std::vector<ValueMap::value_type> entries;
    entries.emplace_back(arena.Key("b"), Value::Int(2));
    entries.emplace_back(arena.Key(long_key), arena.String(long_text));
    entries.emplace_back(arena.Key("B"), Value());
    // The arena does not sort: order[0] = 2 puts entries[2] first, and find() relies on the result
    // being sorted.
    const uint32_t order[] = {2, 0, 1};  // "B", "b", then the long key
    items[2] = arena.Map(entries.data(), order, entries.size());
    Value* none = nullptr;
    items[3] = arena.List(0, &none);  // an empty list

    const ValueList& l = list.as_list();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0].as_string(), long_text);
    EXPECT_EQ(l[1].as_string(), "short");
    EXPECT_EQ(Keys(l[2].as_map()),
              (std::vector<std::string>{"B", "b", long_key}));
    EXPECT_EQ(l[2].as_map().find(long_key)->second.as_string(), long_text);
    EXPECT_TRUE(l[3].as_list().empty());
    EXPECT_GE(arena.allocated(), long_text.size() * 2);
    // Must run while the arena is alive, as the deep copy reads from its memory.
    copy = list;
  }
  // The arena is gone; the copy owns all of its parts.
  const ValueList& l = copy.as_list();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].as_string(), long_text);
  EXPECT_EQ(l[2].as_map().find(long_key)->second.as_string(), long_text);
  EXPECT_EQ(l[2].as_map().find("b")->second.as_int(), 2);
  EXPECT_TRUE(l[3].as_list().empty());
}

}  // namespace
}  // namespace fraymark
