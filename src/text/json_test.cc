/*
 * Checks the exact text the JSON writer emits and the trees, strings and error messages the JSON
 * reader gives back. Small helpers build Values and encode them from level 0 into a fresh string,
 * and tables of cases compare the result byte for byte. The reader tests parse literal text and
 * then walk the JsonNode tree or compare the error message word for word. SampleDocument links the
 * two halves: the layout tests write it out, and one reader test parses that text again. The tests
 * share no mutable state, so their order does not matter.
 */
#include "text/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace fraymark {
namespace {

std::string Quoted(std::string_view s) {
  std::string out;
  AppendJsonString(s, &out);
  return out;
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so cannot stand in a
// function that returns a string. After a failure the caller still gets whatever text was written.
std::string Number(double d) {
  std::string out;
  Status st = AppendJsonValue(Value::Float(d), JsonLayout::kCompact, 0, &out);
  EXPECT_TRUE(st.has_value()) << d;
  return out;
}

// The entries may be listed in any order: SampleDocument puts matchId before Zone, yet the
// expected text has Zone first.
Value MapOf(std::initializer_list<ValueMap::value_type> kv) {
  return Value::Map(ValueMap(kv));
}

Value ListOf(std::initializer_list<Value> items) {
  return Value::List(ValueList(items));
}

std::string Encode(const Value& v, JsonLayout layout) {
  std::string out;
  Status st = AppendJsonValue(v, layout, 0, &out);
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message());
  return out;
}

TEST(JsonWriterTest, EscapesStrings) {
  // Some literals below are split in two after a hex escape, because such an escape takes in every
  // hex digit that follows: "\xA9" written directly before "end" would be read as \xA9e.
  struct Case {
    // A std::string, not a char pointer, because one input starts with a zero byte; that row
    // passes its length, 4, explicitly.
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<a href='x'>&amp;</a>",
       R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9"
       "end",
       R"("line\u2028para\u2029end")"},
      // Valid non-ASCII text, U+FFFD itself included, is written as it is.
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\""},
      {"\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},  // U+10FFFF
      // Each byte that is not part of a valid sequence becomes \ufffd.
      {"a\x80z", R"("a\ufffdz")"},
      {"\xFF\xFE", R"("\ufffd\ufffd")"},
      {"\xC0\x80", R"("\ufffd\ufffd")"},                      // overlong NUL
      {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},            // overlong '/'
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate D800
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // > U+10FFFF
      {"\xE2\x82z", R"("\ufffd\ufffdz")"},                    // cut short
      {"end\xE2\x82", R"("end\ufffd\ufffd")"},  // cut short at the end
      {"\xC3", R"("\ufffd")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quoted(c.in), c.want) << c.want;
  }
}

TEST(JsonWriterTest, LongStringWithEscapesAtEveryPosition) {
  // Puts the special bytes at the first, a middle and the last index, so that the plain runs
  // before, between and after them are all checked, including the empty ones at both ends.
  std::string in(100000, 'A');
  in[0] = '<';
  in[50000] = '\n';
  in[99999] = '\x80';
  // The plain runs cover indexes 1 to 49999, which is 49999 bytes, and 50001 to 99998, which is
  // 49998 bytes.
  std::string want = "\"\\u003c" + std::string(49999, 'A') + "\\n" +
                     std::string(49998, 'A') + "\\ufffd\"";
  EXPECT_EQ(Quoted(in), want);
}

TEST(JsonWriterTest, EveryByteThatNeedsCareIsFoundAtEveryPosition) {
  // Runs of plain bytes are skipped many bytes at a time; one byte that
  // needs care must be found wherever it sits in such a run.
  struct Case {
    char c;
    // The expected output for that byte alone. The last four rows are bytes copied unchanged; '=',
    // '\'' and '?' lie next to escaped characters, so a comparison that masks one bit too many
    // would catch them by mistake.
    const char* written;
  } cases[] = {
      {'"', "\\\""},     {'\\', "\\\\"},      {'<', "\\u003c"},
      {'>', "\\u003e"},  {'&', "\\u0026"},    {'\x1f', "\\u001f"},
      {'\0', "\\u0000"}, {'\x80', "\\ufffd"}, {'\x7f', "\x7f"},
      {'=', "="},        {'\'', "'"},         {'?', "?"},
  };
  for (const Case& c : cases) {
    // The lengths lie on and around 4, 8, 16 and 32, where the writer's scan changes its step.
    // With SSE2, length 23 is one block of 16 and a rest of 7, read as two 4-byte loads that
    // overlap at index 19; length 70 is two blocks of 32 and a rest of 6.
    for (size_t len :
         {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 20, 23, 31, 32, 33, 70}) {
      for (size_t at = 0; at < len; ++at) {
        std::string in(len, 'a');
        in[at] = c.c;
        std::string want(1, '"');
        want.append(at, 'a').append(c.written);
        // Since at < len, the count cannot wrap below zero; it is 0 when the special byte comes
        // last.
        want.append(len - at - 1, 'a').push_back('"');
        // Stops at the first mismatch rather than report thousands of similar ones. The byte is
        // printed as a number because several of them are not printable.
        ASSERT_EQ(Quoted(in), want) << int(c.c) << " at " << at;
      }
    }
  }
}

// The notation depends on the decimal exponent of the first digit: plain from -6 to 20, exponent
// form outside that. For 1e-6 the exponent is -6, so five zeros follow "0." before the digit 1.
// The number just below 1e21 has 16 digits and exponent 20, so five zeros are added to make 21
// places. Both sides of each limit are in the table.
TEST(JsonWriterTest, NumbersInEcmaScriptForm) {
  struct Case {
    double d;
    const char* want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1, "-1"},
      {0.5, "0.5"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123.456, "123.456"},
      {9007199254740992.0, "9007199254740992"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {-1.5e300, "-1.5e+300"},
      {1e-6, "0.000001"},
      {1.25e-6, "0.00000125"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {std::nextafter(1e-6, 0), "9.999999999999997e-7"},
      {std::nextafter(1e21, 0), "999999999999999900000"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Number(c.d), c.want) << c.want;
  }
}

// JSON has no notation for these values, so the writer must return an error instead of text.
TEST(JsonWriterTest, NaNAndInfinitiesFail) {
  struct Case {
    double d;
    const char* message;
  } cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(),
       "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(),
       "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    std::string out;
    Status st =
        AppendJsonValue(Value::Float(c.d), JsonLayout::kCompact, 0, &out);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.message);
  }
  // Deep inside a document the whole encoding fails.
  Value doc = ListOf({MapOf(
      {{"a", Value::Int(1)}, {"b", ListOf({Value::Float(std::nan(""))})}})});
  std::string out;
  // The error passes up through each enclosing list and map, which stop at the first failed item.
  // Text written before that point stays in out, so after a failure the string is not a usable
  // document.
  Status st = AppendJsonValue(doc, JsonLayout::kIndented, 0, &out);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "json: unsupported value: NaN");
}

// Holds each kind of Value, empty and nested containers, and keys out of order. The smallest
// 64-bit integer is spelled as a subtraction because 9223372036854775808 does not fit a long long,
// and the minus sign is not part of the literal.
Value SampleDocument() {
  return ListOf({
      MapOf({
          {"matchId", Value::String("m-1")},
          {"Zone", Value::String("<arena>")},
          {"players", ListOf({Value::Int(-9223372036854775807LL - 1),
                              Value::Float(2.5), Value::Bool(true), Value()})},
          {"empty", MapOf({})},
          {"none", ListOf({})},
          {"nested", MapOf({{"b", Value::Bool(false)}, {"a", Value::Int(7)}})},
      }),
      Value::Float(1e21),
  });
}

TEST(JsonWriterTest, IndentedLayout) {
  // Keys in byte order: upper case before lower case.
  EXPECT_EQ(Encode(SampleDocument(), JsonLayout::kIndented),
            "[\n"
            "  {\n"
            "    \"Zone\": \"\\u003carena\\u003e\",\n"
            "    \"empty\": {},\n"
            "    \"matchId\": \"m-1\",\n"
            "    \"nested\": {\n"
            "      \"a\": 7,\n"
            "      \"b\": false\n"
            "    },\n"
            "    \"none\": [],\n"
            "    \"players\": [\n"
            "      -9223372036854775808,\n"
            "      2.5,\n"
            "      true,\n"
            "      null\n"
            "    ]\n"
            "  },\n"
            "  1e+21\n"
            "]");
}

TEST(JsonWriterTest, CompactLayout) {
  EXPECT_EQ(Encode(SampleDocument(), JsonLayout::kCompact),
            "[{\"Zone\":\"\\u003carena\\u003e\",\"empty\":{},\"matchId\":"
            "\"m-1\",\"nested\":{\"a\":7,\"b\":false},\"none\":[],"
            "\"players\":[-9223372036854775808,2.5,true,null]},1e+21]");
  // Empty containers take no line break even when indented, at the top level as well as inside a
  // document.
  EXPECT_EQ(Encode(ListOf({}), JsonLayout::kIndented), "[]");
  EXPECT_EQ(Encode(MapOf({}), JsonLayout::kIndented), "{}");
}

TEST(JsonWriterTest, IndentedValueAtDeeperLevel) {
  // The text already there must survive, since the writer only appends. The opening brace follows
  // it on the same line without indentation.
  std::string out = "x: ";
  ASSERT_TRUE(AppendJsonMap(MapOf({{"k", ListOf({Value::Int(1)})}}).as_map(),
                            JsonLayout::kIndented, 2, &out));
  // At level 2 the key stands at level 3 with 6 spaces, the list item at level 4 with 8, and the
  // final brace returns to level 2 with 4.
  EXPECT_EQ(out,
            "x: {\n"
            "      \"k\": [\n"
            "        1\n"
            "      ]\n"
            "    }");
}

TEST(JsonReaderTest, BuildsTreeInDocumentOrderWithDuplicates) {
  auto r = ParseJson(
      " \t\r\n{\"b\": [1, -2.5e+3, true, false, null, \"s\"], \"a\": {}, "
      "\"b\": {\"x\": []}}\n");
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const JsonNode& root = *r;
  ASSERT_EQ(root.kind, JsonNode::Kind::kObject);
  // Both "b" members are kept; choosing between duplicates is left to whoever reads the tree.
  // ASSERT is used for sizes because the lines after it index into the vector.
  ASSERT_EQ(root.members.size(), 3u);
  EXPECT_EQ(root.members[0].first, "b");
  EXPECT_EQ(root.members[1].first, "a");
  EXPECT_EQ(root.members[2].first, "b");
  const JsonNode& arr = root.members[0].second;
  ASSERT_EQ(arr.kind, JsonNode::Kind::kArray);
  ASSERT_EQ(arr.items.size(), 6u);
  EXPECT_EQ(arr.items[0].kind, JsonNode::Kind::kNumber);
  EXPECT_EQ(arr.items[0].text, "1");
  // A number keeps its spelling from the input and is not converted, so no precision is lost in
  // the tree.
  EXPECT_EQ(arr.items[1].text, "-2.5e+3");
  EXPECT_EQ(arr.items[2].kind, JsonNode::Kind::kBool);
  EXPECT_TRUE(arr.items[2].boolean);
  EXPECT_EQ(arr.items[3].kind, JsonNode::Kind::kBool);
  EXPECT_FALSE(arr.items[3].boolean);
  EXPECT_EQ(arr.items[4].kind, JsonNode::Kind::kNull);
  EXPECT_EQ(arr.items[5].kind, JsonNode::Kind::kString);
  EXPECT_EQ(arr.items[5].text, "s");
  EXPECT_EQ(root.members[1].second.kind, JsonNode::Kind::kObject);
  EXPECT_TRUE(root.members[1].second.members.empty());
  const JsonNode& last = root.members[2].second;
  ASSERT_EQ(last.members.size(), 1u);
  EXPECT_EQ(last.members[0].first, "x");
  EXPECT_EQ(last.members[0].second.kind, JsonNode::Kind::kArray);
}

// A document may be a bare value with no container around it. The text field leaves out
// surrounding white space and a string's quotes, and is empty for null.
TEST(JsonReaderTest, ScalarDocuments) {
  struct Case {
    const char* in;
    JsonNode::Kind kind;
    const char* text;
  } cases[] = {
      {"null", JsonNode::Kind::kNull, ""},
      {" 0 ", JsonNode::Kind::kNumber, "0"},
      {"-0.0e-0", JsonNode::Kind::kNumber, "-0.0e-0"},
      {"12E5", JsonNode::Kind::kNumber, "12E5"},
      {"\"x\"", JsonNode::Kind::kString, "x"},
  };
  for (const Case& c : cases) {
    auto r = ParseJson(c.in);
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().message();
    EXPECT_EQ(r->kind, c.kind) << c.in;
    EXPECT_EQ(r->text, c.text) << c.in;
  }
}

TEST(JsonReaderTest, UnescapesStrings) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC\u0000")",
       std::string("A\xC3\xA9\xE2\x82\xAC\0", 7)},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      // Unpaired surrogates become U+FFFD.
      {R"("\ud83d")", "\xEF\xBF\xBD"},
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},
      {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud83d\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      // Raw UTF-8 is kept; invalid bytes become U+FFFD one by one.
      {"\"\xC3\xA9\xF0\x9F\x98\x80\"", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"\"a\xFF\xC0\x80z\"", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    auto r = ParseJson(c.in);
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().message();
    EXPECT_EQ(r->text, c.want) << c.in;
  }
}

TEST(JsonReaderTest, ErrorMessages) {
  // Expected when the input stops while it could still have gone on validly, as with "tru" or
  // "1e+". A wrong byte is reported by name instead, as with "trux".
  const std::string end = "unexpected end of JSON input";
  struct Case {
    std::string in;
    std::string message;
  } cases[] = {
      {"", end},
      {" \n\t ", end},
      {"{", end},
      {"{\"a\"", end},
      {"{\"a\":", end},
      {"{\"a\":1", end},
      {"{\"a\":1,", end},
      {"[", end},
      {"[1,", end},
      {"\"abc", end},
      {"\"ab\\", end},
      {"\"\\u12", end},
      {"tru", end},
      {"-", end},
      {"1.", end},
      {"1e", end},
      {"1e+", end},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"\xEF\xBB\xBF{}",
       "invalid character '\xC3\xAF' looking for beginning of value"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"{}x", "invalid character 'x' after top-level value"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[,1]", "invalid character ',' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}",
       "invalid character '\"' after object key:value pair"},
      {"{1:2}",
       "invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}",
       "invalid character '}' looking for beginning of object key string"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"",
       "invalid character 'g' in \\u hexadecimal character escape"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"fals", end},
      {"nUll", "invalid character 'U' in literal null (expecting 'u')"},
      {"[\x80]", "invalid character '\\u0080' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    auto r = ParseJson(c.in);
    ASSERT_FALSE(r.has_value()) << c.in;
    // The first byte that cannot continue the input is the one named. In "01" the 0 is already a
    // complete number, so the 1 counts as text after the top-level value. A byte from 0x80 up is
    // shown as the code point of the same number: the EF that starts a byte order mark appears as
    // U+00EF.
    EXPECT_EQ(r.error().message(), c.message) << c.in;
  }
}

TEST(JsonReaderTest, NestingLimit) {
  auto nested = [](int depth, char open, char close) {
    std::string s;
    for (int i = 0; i < depth; ++i) {
      s += open;
      if (open == '{') s += "\"k\":";
    }
    // The innermost array may stay empty, but the innermost object already has a key and needs a
    // value to be valid.
    s += open == '{' ? "1" : "";
    s += std::string(static_cast<size_t>(depth), close);
    return s;
  };
  for (char open : {'[', '{'}) {
    char close = open == '[' ? ']' : '}';
    auto ok = ParseJson(nested(kJsonMaxDepth, open, close));
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    const JsonNode* n = &*ok;
    int depth = 0;
    // A number has neither items nor members, so the walk ends there just as it does at an empty
    // array.
    while (!n->items.empty() || !n->members.empty()) {
      n = n->items.empty() ? &n->members[0].second : &n->items[0];
      ++depth;
    }
    // Counts steps between nodes, not brackets. With depth 3, [[[]]] takes 2 steps, while three
    // nested objects take 3 because the last one leads to the number 1.
    EXPECT_EQ(depth, open == '[' ? kJsonMaxDepth - 1 : kJsonMaxDepth);

    auto deep = ParseJson(nested(kJsonMaxDepth + 1, open, close));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message(), std::string("invalid character '") +
                                          open + "' exceeded max depth");
  }
  // Far deeper input is rejected the same way, without exhausting the stack.
  auto r = ParseJson(std::string(1000000, '['));
  ASSERT_FALSE(r.has_value());
  // The input never closes its brackets, so this message also shows that parsing stops at the
  // limit and does not run on to the end of the input.
  EXPECT_EQ(r.error().message(), "invalid character '[' exceeded max depth");
}

TEST(JsonReaderTest, DestroysVeryDeepTreeWithoutRecursion) {
  // A million levels would overflow any thread's stack if destruction
  // recursed through the tree.
  auto root = std::make_unique<JsonNode>();
  // Follows the deepest node. Once n has moved into a child, the parent's vector is not changed
  // again, so the pointer stays valid.
  JsonNode* n = root.get();
  for (int i = 0; i < 1000000; ++i) {
    n->kind = JsonNode::Kind::kArray;
    if (i % 2 == 0) {
      n->items.emplace_back();
      n = &n->items.back();
    } else {
      n->kind = JsonNode::Kind::kObject;
      n->members.emplace_back("k", JsonNode());
      // A second child makes the destruction deal with siblings as well as with a single chain.
      n->members.emplace_back("leaf", JsonNode());
      // Taken only after both pairs are in place, since adding the second could move the first in
      // memory.
      n = &n->members.front().second;
    }
  }
  JsonNode moved = std::move(*root);
  root.reset();
  // The first level, i = 0, is an array with one item. Finding it after the old root is gone shows
  // that the move handed over the children.
  EXPECT_EQ(moved.items.size(), 1u);
  moved = JsonNode();  // move assignment frees the old tree
  EXPECT_TRUE(moved.items.empty());
}

TEST(JsonReaderTest, WriterOutputReadsBack) {
  std::string text = Encode(SampleDocument(), JsonLayout::kIndented);
  auto r = ParseJson(text);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->items.size(), 2u);
  const JsonNode& m = r->items[0];
  ASSERT_EQ(m.members.size(), 6u);
  EXPECT_EQ(m.members[0].first, "Zone");
  EXPECT_EQ(m.members[0].second.text, "<arena>");
  EXPECT_EQ(r->items[1].text, "1e+21");
}

// Letters match without regard to case, and this goes beyond ASCII: the Kelvin sign matches k and
// the long s matches s. Such keys are longer in bytes than the field, 5 against 3 for "key", so
// unequal byte lengths alone do not rule out a match.
TEST(JsonKeyMatchesTest, ExactOrCaseInsensitive) {
  struct Case {
    std::string key;
    std::string field;
    bool want;
  } cases[] = {
      {"uploaded", "uploaded", true},
      {"Uploaded", "uploaded", true},
      {"UPLOADED", "uploaded", true},
      {"api_URL", "api_url", true},
      {"uploade", "uploaded", false},
      {"uploadedx", "uploaded", false},
      {"", "uploaded", false},
      {"api-url", "api_url", false},
      {"\xE2\x84\xAA"
       "ey",
       "key", true},  // KELVIN SIGN
      {"\xE2\x84\xAA"
       "EY",
       "KEY", true},
      {"\xC5\xBF"
       "et",
       "set", true},  // LATIN SMALL LETTER LONG S
      {"\xC5\xBF"
       "ET",
       "SET", true},
      {"\xE2\x84\xAA", "s", false},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},
      {"caf\xC3\xA9", "cafe", false},
      {"@", "`", false},  // not letters: no folding across 0x20
      {"[", "{", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonKeyMatches(c.key, c.field), c.want)
        << c.key << " / " << c.field;
  }
}

}  // namespace
}  // namespace fraymark
