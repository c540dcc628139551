/*
 * Turns JSON text into a JsonNode tree in one forward pass and fills text fields of records from
 * such a tree. ParseJson runs a Parser whose ParseDocument keeps its own stack of open containers
 * and hands keys and scalars to smaller readers; they share one position, which only moves
 * forward, and one error text. The first failure sets that text and travels up as false, and the
 * partly built tree is dropped. DecodeTextFields then walks the members of a finished object and
 * pairs them with fields through JsonKeyMatches. The JsonNode destructor uses a work list for the
 * same reason the parser uses a stack: nesting depth must not become call depth.
 */
#include "text/json.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii.h"
#include "base/utf8.h"
#include "text/numfmt.h"
#include "text/quote.h"

namespace fraymark {
namespace {

// A byte as Go's JSON scanner quotes it in messages: 'x', '\n', '\x01',
// '\u0080'; bytes from 0x80 up are shown as the character U+0080..U+00FF.
std::string QuoteChar(unsigned char c) {
  // The two quotation marks are settled before the general escaping: the apostrophe takes a
  // backslash because it also delimits the result, the double quote takes none.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string s = "'";
  AppendEscapedRune(c, &s);
  s.push_back('\'');
  return s;
}

// Good for one document: the position starts at 0 and is never reset. The text is only viewed, so
// it must outlive the parser, while the tree holds its own copies of keys, strings and numbers.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<JsonNode> Parse() {
    JsonNode root;
    if (!ParseDocument(&root)) return Fail(std::move(error_));
    return root;
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  // Needs !AtEnd(), since nothing is checked here. The unsigned result lets callers compare with
  // 0x20 and 0x80 without bytes of the upper half turning negative.
  unsigned char Peek() const { return static_cast<unsigned char>(s_[pos_]); }

  void SkipSpace() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      // JSON allows just these four as white space; another one, such as a form feed, stays in
      // place and is reported by the caller as an invalid character.
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Like CharError, returns false so that a reader can record the failure and leave in one return
  // statement.
  bool EndError() {
    error_ = "unexpected end of JSON input";
    return false;
  }
  bool CharError(unsigned char c, const char* context) {
    error_ = "invalid character " + QuoteChar(c) + " " + context;
    return false;
  }

  // The whole document, without recursion: `open` holds the arrays and
  // objects that are not closed yet, innermost last.
  bool ParseDocument(JsonNode* root) {
    // These pointers stay valid although the child vectors reallocate: a list grows only while its
    // owner is the innermost open container, and then no entry here points into that list.
    std::vector<JsonNode*> open;
    JsonNode* target = root;  // the node that the next value fills
    for (;;) {
      // A value starts here.
      SkipSpace();
      if (AtEnd()) return EndError();
      unsigned char c = Peek();
      bool opened = false;
      if (c == '{' || c == '[') {
        // Checked before the push, so 10000 containers may be open at once and the next opening
        // bracket fails.
        if (open.size() >= static_cast<size_t>(kJsonMaxDepth)) {
          return CharError(c, "exceeded max depth");
        }
        ++pos_;
        target->kind =
            c == '{' ? JsonNode::Kind::kObject : JsonNode::Kind::kArray;
        open.push_back(target);
        SkipSpace();
        if (AtEnd()) return EndError();
        unsigned char d = Peek();
        if (c == '[') {
          if (d == ']') {
            ++pos_;
            // An empty container is finished at once. With `opened` still false, control falls
            // into the closing loop below, as after a scalar.
            open.pop_back();
          } else {
            target->items.emplace_back();
            target = &target->items.back();
            opened = true;
          }
        } else if (d == '}') {
          ++pos_;
          open.pop_back();
        } else if (d == '"') {
          // The object is passed by value before `target` is overwritten, so using the same
          // variable for both is fine.
          if (!ParseMemberStart(target, &target)) return false;
          opened = true;
        } else {
          return CharError(d, "looking for beginning of object key string");
        }
      } else if (!ParseScalar(target)) {
        return false;
      }
      if (opened) continue;

      // A value has ended: close containers or move on to the next value.
      for (;;) {
        SkipSpace();
        // With nothing open, the value that just ended was the root, and only white space may
        // follow: "1 2" fails here at the '2'.
        if (open.empty()) {
          if (!AtEnd()) return CharError(Peek(), "after top-level value");
          return true;
        }
        if (AtEnd()) return EndError();
        JsonNode* top = open.back();
        unsigned char d = Peek();
        if (top->kind == JsonNode::Kind::kArray) {
          if (d == ']') {
            ++pos_;
            open.pop_back();
            // Closing a container also ends a value of its parent, so the loop runs again. In
            // [[1]] the first ']' closes the inner array and the next round handles the outer one.
            continue;
          }
          if (d != ',') return CharError(d, "after array element");
          ++pos_;
          // The new element is filled by the outer loop, which demands a value. So [1,] fails
          // there, with ']' where a value should begin.
          top->items.emplace_back();
          target = &top->items.back();
          break;
        }
        if (d == '}') {
          ++pos_;
          open.pop_back();
          continue;
        }
        if (d != ',') return CharError(d, "after object key:value pair");
        ++pos_;
        SkipSpace();
        if (AtEnd()) return EndError();
        // A comma must be followed by another key, so {"a":1,} is refused at the '}'.
        if (Peek() != '"') {
          return CharError(Peek(),
                           "looking for beginning of object key string");
        }
        if (!ParseMemberStart(top, &target)) return false;
        break;
      }
    }
  }

  // At the opening quote of a key: reads the key and the colon, adds the
  // member to `object` and points `value` at its value.
  bool ParseMemberStart(JsonNode* object, JsonNode** value) {
    // Read into a local first, so a key that fails to parse, or lacks its colon, adds no member.
    std::string key;
    if (!ParseString(&key)) return false;
    SkipSpace();
    if (AtEnd()) return EndError();
    if (Peek() != ':') return CharError(Peek(), "after object key");
    ++pos_;
    // The append may move the earlier members, so the address of the new value is taken only
    // afterwards.
    object->members.emplace_back(std::move(key), JsonNode());
    *value = &object->members.back().second;
    return true;
  }

  bool ParseScalar(JsonNode* node) {
    unsigned char c = Peek();
    switch (c) {
      case '"':
        node->kind = JsonNode::Kind::kString;
        return ParseString(&node->text);
      case 't':
        node->kind = JsonNode::Kind::kBool;
        node->boolean = true;
        return ParseLiteral("true");
      case 'f':
        // The flag is not assigned, because the parser hands over freshly made nodes, whose
        // `boolean` is already false.
        node->kind = JsonNode::Kind::kBool;
        return ParseLiteral("false");
      case 'n':
        node->kind = JsonNode::Kind::kNull;
        return ParseLiteral("null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          node->kind = JsonNode::Kind::kNumber;
          return ParseNumber(&node->text);
        }
        return CharError(c, "looking for beginning of value");
    }
  }

  bool ParseLiteral(std::string_view word) {
    ++pos_;  // the first letter was checked by the caller
    // For "trux" the loop accepts 'r' and 'u', then reports 'x' in literal true (expecting 'e').
    // What follows the word is left to the caller, so "truex" fails as a character after the
    // value.
    for (size_t i = 1; i < word.size(); ++i, ++pos_) {
      if (AtEnd()) return EndError();
      if (Peek() != static_cast<unsigned char>(word[i])) {
        std::string context = "in literal " + std::string(word) +
                              " (expecting '" + word[i] + "')";
        return CharError(Peek(), context.c_str());
      }
    }
    return true;
  }

  bool IsDigitAt() const { return !AtEnd() && Peek() >= '0' && Peek() <= '9'; }

  bool ParseNumber(std::string* text) {
    size_t start = pos_;
    if (Peek() == '-') {
      ++pos_;
      if (AtEnd()) return EndError();
      if (!IsDigitAt()) return CharError(Peek(), "in numeric literal");
    }
    // A digit is certain here, checked by ParseScalar or after the minus sign. A leading zero
    // stands alone: for "01" the number ends after '0', and the caller then rejects the '1'.
    if (Peek() == '0') {
      ++pos_;
    } else {
      while (IsDigitAt()) ++pos_;
    }
    if (!AtEnd() && Peek() == '.') {
      ++pos_;
      if (AtEnd()) return EndError();
      if (!IsDigitAt()) {
        return CharError(Peek(), "after decimal point in numeric literal");
      }
      while (IsDigitAt()) ++pos_;
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (AtEnd()) return EndError();
      if (!IsDigitAt()) {
        return CharError(Peek(), "in exponent of numeric literal");
      }
      while (IsDigitAt()) ++pos_;
    }
    // The literal is kept as written, with no conversion, so 1e999 or a very long integer parses
    // without overflow or rounding.
    text->assign(s_.substr(start, pos_ - start));
    return true;
  }

  // Four hexadecimal digits at pos_; advances past them.
  bool ParseHex4(uint32_t* value) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (AtEnd()) return EndError();
      unsigned char c = Peek();
      if (!IsAsciiHexDigit(static_cast<char>(c))) {
        return CharError(c, "in \\u hexadecimal character escape");
      }
      v = v * 16 + static_cast<uint32_t>(AsciiHexValue(static_cast<char>(c)));
    }
    *value = v;
    return true;
  }

  // At an opening quote: reads the string and unescapes it into `out`.
  bool ParseString(std::string* out) {
    ++pos_;
    out->clear();
    for (;;) {
      // Plain ASCII is copied a run at a time; the loop stops at whatever needs a decision: a
      // quote, a backslash, a control character or a byte from 0x80 up. The run may be empty.
      size_t run = pos_;
      while (pos_ < s_.size()) {
        unsigned char c = Peek();
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++pos_;
      }
      out->append(s_.data() + run, pos_ - run);
      if (AtEnd()) return EndError();
      unsigned char c = Peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return CharError(c, "in string literal");
      if (c >= 0x80) {
        size_t len = Utf8SeqLen(s_, pos_);
        if (len == 0) {
          // Just one byte is skipped, so decoding resumes at the very next byte and each stray
          // byte gets its own replacement character.
          out->append(kReplacementUtf8);
          ++pos_;
        } else {
          out->append(s_.data() + pos_, len);
          pos_ += len;
        }
        continue;
      }
      // A backslash escape.
      ++pos_;
      if (AtEnd()) return EndError();
      c = Peek();
      ++pos_;
      switch (c) {
        case '"':
        case '\\':
        case '/':
          out->push_back(static_cast<char>(c));
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!ParseHex4(&cp)) return false;
          if (IsSurrogate(cp)) {
            // A high surrogate followed by an escaped low one makes a
            // pair; any other surrogate stands for U+FFFD.
            uint32_t low = 0;
            if (IsHighSurrogate(cp) && s_.substr(pos_, 2) == "\\u" &&
                Hex4At(pos_ + 2, &low) && IsLowSurrogate(low)) {
              pos_ += 6;
              cp = CombineSurrogates(cp, low);
            } else {
              cp = 0xFFFD;
            }
          }
          AppendRune(cp, out);
          break;
        }
        default:
          return CharError(c, "in string escape code");
      }
    }
  }

  // Reads four hexadecimal digits at `at` without moving; false when they
  // are not all there.
  bool Hex4At(size_t at, uint32_t* value) const {
    if (at + 4 > s_.size()) return false;
    uint32_t v = 0;
    for (size_t i = at; i < at + 4; ++i) {
      if (!IsAsciiHexDigit(s_[i])) return false;
      v = v * 16 + static_cast<uint32_t>(AsciiHexValue(s_[i]));
    }
    *value = v;
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;
};

// Reads one character of a member name for case-insensitive matching and
// returns it folded: ASCII letters to upper case, U+212A to 'K', U+017F to
// 'S'; other characters as their code point (bytes of invalid sequences as
// themselves, offset so that they match nothing but the same byte).
uint32_t NextFolded(std::string_view s, size_t* i) {
  unsigned char c = static_cast<unsigned char>(s[*i]);
  if (c < 0x80) {
    ++*i;
    return static_cast<unsigned char>(AsciiUpper(static_cast<char>(c)));
  }
  const DecodedRune d = DecodeRune(s.substr(*i));
  // The width tells a bad byte from a real U+FFFD in the text, which takes three bytes. Adding
  // 0x110000 lifts the byte above the last code point, 0x10FFFF, so 0xFF becomes 0x1100FF and
  // equals no character.
  if (d.rune == kRuneError && d.width == 1) {
    ++*i;
    return 0x110000 + c;
  }
  *i += d.width;
  const uint32_t cp = d.rune;
  if (cp == 0x212A) return 'K';
  if (cp == 0x017F) return 'S';
  return cp;
}

}  // namespace

JsonNode::~JsonNode() {
  // Ends the recursion: a node whose child lists are empty needs no work list, and the code below
  // sees to it that the nodes it destroys are in that state.
  if (items.empty() && members.empty()) return;
  // Move every descendant that has children of its own onto a work list,
  // so that each node is destroyed with empty child lists.
  std::vector<JsonNode> pending;
  auto take_children = [&pending](JsonNode& n) {
    for (JsonNode& child : n.items) {
      if (!child.items.empty() || !child.members.empty()) {
        pending.push_back(std::move(child));
      }
    }
    for (auto& member : n.members) {
      JsonNode& child = member.second;
      if (!child.items.empty() || !child.members.empty()) {
        pending.push_back(std::move(child));
      }
    }
    // Children with descendants were moved out and left with empty lists, so clearing destroys
    // only childless nodes, and their destructors return at once.
    n.items.clear();
    n.members.clear();
  };
  take_children(*this);
  while (!pending.empty()) {
    // Moved out before the pop, because take_children appends to `pending` and could reallocate it
    // under a reference to its last element.
    JsonNode node = std::move(pending.back());
    pending.pop_back();
    take_children(node);
  }
}

Result<JsonNode> ParseJson(std::string_view text) {
  return Parser(text).Parse();
}

bool JsonKeyMatches(std::string_view key, std::string_view field) {
  if (key == field) return true;
  size_t i = 0, j = 0;
  // The two indices advance separately since equal characters can differ in length: the KELVIN
  // SIGN takes three bytes, 'k' one. Both must reach their end, so "ab" does not match "abc".
  while (i < key.size() && j < field.size()) {
    if (NextFolded(key, &i) != NextFolded(field, &j)) return false;
  }
  return i == key.size() && j == field.size();
}

const char* JsonKindName(JsonNode::Kind kind) {
  switch (kind) {
    case JsonNode::Kind::kNull:
      return "null";
    case JsonNode::Kind::kBool:
      return "bool";
    case JsonNode::Kind::kNumber:
      return "number";
    case JsonNode::Kind::kString:
      return "string";
    case JsonNode::Kind::kArray:
      return "array";
    case JsonNode::Kind::kObject:
      return "object";
  }
  // Reached only by a value outside the enumeration, as the switch covers its enumerators.
  return "value";
}

Error JsonTypeError(JsonNode::Kind got, std::string_view target) {
  return Error("json: cannot unmarshal " + std::string(JsonKindName(got)) +
               " into " + std::string(target));
}

Status DecodeTextFields(const JsonNode& node,
                        std::span<const JsonTextField> fields) {
  for (const auto& [key, value] : node.members) {
    for (const auto& f : fields) {
      if (!JsonKeyMatches(key, f.name)) continue;
      if (value.kind == JsonNode::Kind::kString) {
        *f.field = value.text;
      } else if (value.kind != JsonNode::Kind::kNull) {
        // Stops at the first misfit; fields set by earlier members keep their new values.
        return Fail(JsonTypeError(
            value.kind, "field " + std::string(f.name) + " of type string"));
      }
      // A member goes to the first field it matches, in the order of `fields`, and to no other. A
      // null also ends the search, so it does not undo a string set by an earlier member.
      break;
    }
  }
  return {};
}

}  // namespace fraymark
