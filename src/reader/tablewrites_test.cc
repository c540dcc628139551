#include "reader/tablewrites.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/repr.h"
#include "text/value.h"

namespace fraymark::plain {
namespace {

using testing::Repr;

// A write as a table rule records it: "[3]=x" positional, "k=x" by name,
// "[3]=nil" or "k=nil" a write of nil.
struct W {
  std::string key;
  std::string value;
};

Write MakeWrite(ValueArena* arena, const W& given) {
  Write w;
  w.present = given.value != "nil";
  if (w.present) w.value = arena->String(given.value);
  if (given.key[0] == '[') {
    w.positional = true;
    w.index = std::stoll(given.key.substr(1));
  } else {
    w.name = arena->Key(given.key);
  }
  return w;
}

// The table the writes leave, made as a table rule makes it: a list when
// a positional key holds a value, a map otherwise.
std::string TableOf(TableWrites* writes, size_t first, ValueArena* arena) {
  Value v;
  const int64_t n = writes->ResolvePositional(first);
  if (n > 0) {
    writes->MakeList(n, arena, &v);
  } else {
    writes->MakeMap(first, arena, &v);
  }
  writes->Truncate(first);
  return Repr(v);
}

TEST(TableWritesTest, TheLastWriteOfAKeyHolds) {
  struct Case {
    const char* name;
    std::vector<W> writes;
    const char* table;
  } cases[] = {
      {"in order", {{"[1]", "a"}, {"[2]", "b"}}, R"(["a","b"])"},
      {"out of order",
       {{"[3]", "c"}, {"[1]", "a"}, {"[2]", "b"}},
       R"(["a","b","c"])"},
      {"repeated", {{"[2]", "b"}, {"[1]", "a"}, {"[2]", "x"}}, R"(["a","x"])"},
      {"a hole", {{"[1]", "a"}, {"[3]", "c"}}, R"(["a",null,"c"])"},
      {"the last key made nil",
       {{"[1]", "a"}, {"[2]", "b"}, {"[3]", "c"}, {"[3]", "nil"}},
       R"(["a","b"])"},
      {"nil then a value", {{"[1]", "nil"}, {"[1]", "a"}}, R"(["a"])"},
      {"every key nil", {{"[1]", "nil"}, {"[2]", "nil"}}, "{}"},
      // The names beside positional keys are not the list's.
      {"names beside items", {{"k", "v"}, {"[1]", "a"}}, R"(["a"])"},
      {"names", {{"b", "2"}, {"a", "1"}, {"b", "3"}}, R"({a:"1",b:"3"})"},
      {"a name made nil", {{"a", "1"}, {"b", "2"}, {"a", "nil"}}, R"({b:"2"})"},
      {"nil then a name", {{"a", "nil"}, {"a", "1"}}, R"({a:"1"})"},
      {"no writes", {}, "{}"},
  };
  for (const Case& c : cases) {
    ValueArena arena;
    TableWrites writes;
    for (const W& w : c.writes) writes.Add(MakeWrite(&arena, w));
    EXPECT_EQ(TableOf(&writes, 0, &arena), c.table) << c.name;
    EXPECT_EQ(writes.Mark(), 0u) << c.name;
  }
}

// The name of key `i`, and what round `round` writes to it.
std::string NameOf(int i) {
  std::string name = "k";
  name += std::to_string(1000 + i);
  return name;
}
std::string ValueOf(int i, int round) {
  return NameOf(i).append("/").append(std::to_string(round));
}

// Past 32 names the map is sorted another way; the last write of each
// name must still be the one kept.
TEST(TableWritesTest, ManyNamesKeepTheirLastWrites) {
  for (int names : {3, 32, 33, 200}) {
    ValueArena arena;
    TableWrites writes;
    std::string want = "{";
    for (int round = 0; round < 3; ++round) {
      for (int i = names - 1; i >= 0; --i) {
        const bool dropped = i % 5 == 0 && round == 2;
        writes.Add(MakeWrite(&arena,
                             {NameOf(i), dropped ? "nil" : ValueOf(i, round)}));
      }
    }
    for (int i = 0; i < names; ++i) {
      if (i % 5 == 0) continue;
      if (want.size() > 1) want += ",";
      want.append(NameOf(i)).append(":\"").append(ValueOf(i, 2)).append("\"");
    }
    want += "}";
    EXPECT_EQ(TableOf(&writes, 0, &arena), want) << names << " names";
  }
}

// Positional items wait in their batch, so a keyed write to the same key
// that comes before the batch is stored loses to the item, as in
// {[1] = "keyed", "item"}; one after it wins.
TEST(TableWritesTest, ABatchIsStoredWhereItIsFlushed) {
  ValueArena arena;
  TableWrites writes;
  const size_t pending = writes.PendingMark();
  writes.Add(MakeWrite(&arena, {"[1]", "keyed"}));
  writes.AddPending(MakeWrite(&arena, {"[1]", "item"}));
  writes.AddPending(MakeWrite(&arena, {"[2]", "second"}));
  writes.FlushPending(pending);
  writes.Add(MakeWrite(&arena, {"[2]", "after"}));
  EXPECT_EQ(TableOf(&writes, 0, &arena), R"(["item","after"])");
  EXPECT_EQ(writes.PendingMark(), pending);
}

// An inner table's writes and batch stack on its parent's: ending it
// leaves the parent's as they were.
TEST(TableWritesTest, NestedTablesKeepTheirOwnWrites) {
  ValueArena arena;
  TableWrites writes;
  const size_t outer = writes.Mark();
  const size_t outer_pending = writes.PendingMark();
  writes.Add(MakeWrite(&arena, {"name", "outer"}));
  writes.AddPending(MakeWrite(&arena, {"[1]", "waiting"}));

  const size_t inner = writes.Mark();
  const size_t inner_pending = writes.PendingMark();
  writes.AddPending(MakeWrite(&arena, {"[1]", "inner"}));
  writes.FlushPending(inner_pending);
  writes.Add(MakeWrite(&arena, {"[2]", "inner2"}));
  EXPECT_EQ(TableOf(&writes, inner, &arena), R"(["inner","inner2"])");
  EXPECT_EQ(writes.Mark(), inner);

  writes.FlushPending(outer_pending);
  EXPECT_EQ(TableOf(&writes, outer, &arena), R"(["waiting"])");
}

}  // namespace
}  // namespace fraymark::plain
