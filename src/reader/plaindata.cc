// The direct reader of plain data: a lexer that follows the interpreter's
// own rules for tokens, and a parser that plays the writes of each table
// constructor in the order the interpreter's code makes them, so that
// repeated keys, nils and explicit keys among positional items end as they
// do there. It declines (Declined is thrown and caught at the top) at the
// first thing outside the form or near one of the interpreter's own limits,
// so that every error text stays the interpreter's.
//
// Only what the program uses is built: FraymarkDB's top level is followed
// just enough to tell a map from a list and to find "matches", whose table
// is built into Values; the rest of the file is checked but not kept. The
// file is read in pieces, so the text and the tree are never held at once.
#include "reader/plaindata.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "reader/luaconv.h"

namespace fraymark {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes read from the file at a time.
constexpr size_t kPieceSize = 256 << 10;
// The interpreter's parser allows 200 nested syntax levels (a table level
// takes one, a field's expression another) and its code 250 registers.
// The direct reader declines well before either, so those errors stay the
// interpreter's: nesting beyond this many levels, or more registers than
// this by an estimate that never falls short of the real count.
constexpr int kMaxNesting = 100;
constexpr int kMaxRegisters = 200;
// The interpreter stores a constructor's positional items in batches of
// this many, each once it is complete, the last one at the closing brace.
constexpr int kBatch = 50;
// A constructor with more fields than this would overflow the interpreter's
// table sizes; never met in real data.
constexpr uint64_t kMaxFields = uint64_t{1} << 25;

// Thrown to decline the file; caught in ReadPlainData.
struct Declined {};
// Thrown when the file cannot be read; carries the error.
struct ReadFailed {
  Error error;
};

[[noreturn]] void Decline() { throw Declined{}; }

enum class Tok {
  kEof,
  kName,
  kString,
  kNumber,
  kNil,
  kTrue,
  kFalse,
  kLBrace,
  kRBrace,
  kLBracket,
  kRBracket,
  kAssign,
  kComma,
  kSemicolon,
  kMinus,
};

bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsAlpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsAlnum(int c) { return IsAlpha(c) || IsDigit(c); }
bool IsHexDigit(int c) { return IsAsciiHexDigit(static_cast<char>(c)); }

// Bytes that end a run of plain characters inside a quoted string.
struct StopTable {
  bool quoted[256] = {};
  StopTable() {
    for (unsigned char c : {'"', '\'', '\\', '\n', '\r'}) quoted[c] = true;
  }
};
const StopTable kStops;

// A decimal or hexadecimal numeral, as the interpreter's lexer cuts it,
// read as the C library's strtod reads it (correctly rounded, overflow to
// infinity, underflow to zero); false for anything the interpreter would
// refuse or that is not one of these two shapes.
bool ParseNumeral(std::string_view s, double* out) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    std::string_view digits = s.substr(2);
    if (!std::all_of(digits.begin(), digits.end(), IsHexDigit)) return false;
    auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), *out,
                        std::chars_format::hex);
    if (ec == std::errc::result_out_of_range) {
      *out = HUGE_VAL;
      return true;
    }
    return ec == std::errc() && end == digits.data() + digits.size();
  }
  // digits [. digits] [(e|E) [+|-] digits], with a digit before or after
  // the point.
  size_t i = 0;
  size_t mantissa_digits = 0;
  int64_t point_shift = 0;  // decimal exponent of the first significant digit
  bool seen_significant = false;
  bool after_point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.') {
      if (after_point) return false;
      after_point = true;
    } else if (IsDigit(c)) {
      ++mantissa_digits;
      if (c != '0') seen_significant = true;
      if (seen_significant && !after_point) ++point_shift;
      if (!seen_significant && after_point) --point_shift;
    } else {
      break;
    }
  }
  if (mantissa_digits == 0) return false;
  int64_t exponent = 0;
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return false;
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      negative = s[i] == '-';
      ++i;
    }
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      if (!IsDigit(s[i])) return false;
      exponent = std::min<int64_t>(exponent * 10 + (s[i] - '0'), 1'000'000);
    }
    if (negative) exponent = -exponent;
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out,
                                   std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: where the first significant
    // digit stands tells which.
    *out = point_shift + exponent > 0 ? HUGE_VAL : 0.0;
    return true;
  }
  return ec == std::errc() && end == s.data() + s.size();
}

// Tokens of the file, read piece by piece. A token's text (names, strings,
// numerals) stays valid until the next call of Next.
class Lexer {
 public:
  Lexer(sys::InputFile* file, Clock::time_point deadline)
      : file_(file),
        deadline_(deadline),
        buf_(std::make_unique<char[]>(kPieceSize)) {}

  // Skips a first line that starts with '#', as the interpreter's file
  // loader does, and reads the first token.
  void Start() {
    if (Peek() == '#') {
      while (Peek() >= 0 && Peek() != '\n') ++p_;
    }
    Next();
  }

  Tok tok() const { return tok_; }
  std::string_view text() const { return text_; }
  double number() const { return number_; }

  void Next() {
    for (;;) {
      const int c = Peek();
      switch (c) {
        case -1:
          tok_ = Tok::kEof;
          return;
        case ' ':
        case '\t':
        case '\v':
        case '\f':
        case '\n':
        case '\r':
          ++p_;
          continue;
        case '-':
          ++p_;
          if (Peek() != '-') {
            tok_ = Tok::kMinus;
            return;
          }
          ++p_;
          SkipComment();
          continue;
        case '{':
          ++p_;
          tok_ = Tok::kLBrace;
          return;
        case '}':
          ++p_;
          tok_ = Tok::kRBrace;
          return;
        case ']':
          ++p_;
          tok_ = Tok::kRBracket;
          return;
        case ',':
          ++p_;
          tok_ = Tok::kComma;
          return;
        case ';':
          ++p_;
          tok_ = Tok::kSemicolon;
          return;
        case '=':
          ++p_;
          if (Peek() == '=') Decline();  // the operator ==
          tok_ = Tok::kAssign;
          return;
        case '"':
        case '\'':
          ++p_;
          ReadQuoted(static_cast<char>(c));
          tok_ = Tok::kString;
          return;
        case '[': {
          ++p_;
          const int level = CountLevel();
          if (Peek() == '[') {
            ++p_;
            ReadLong(level, /*keep=*/true);
            tok_ = Tok::kString;
            return;
          }
          if (level > 0) Decline();  // "invalid long string delimiter"
          tok_ = Tok::kLBracket;
          return;
        }
        case '.':
          scratch_.assign(1, '.');
          ++p_;
          if (!IsDigit(Peek())) Decline();  // '..', '...' or a lone '.'
          ReadNumeral();
          return;
        default:
          if (IsDigit(c)) {
            scratch_.clear();
            ReadNumeral();
            return;
          }
          if (IsAlpha(c)) {
            ReadName();
            return;
          }
          Decline();  // an operator, or a byte no token starts with
      }
    }
  }

  // Whether the file changed while it was read (checked at the end).
  bool Changed() const { return file_->ChangedWhileRead(); }

 private:
  // The current byte, or -1 at the end of the file.
  int Peek() {
    if (p_ == end_ && !Fill()) return -1;
    return static_cast<unsigned char>(*p_);
  }

  // Reads the next piece once the current one is used up.
  bool Fill() {
    if (eof_) return false;
    if (Clock::now() > deadline_) {
      throw ReadFailed{Error(std::string(kTimeLimitExceeded))};
    }
    Result<size_t> n = file_->Read(buf_.get(), kPieceSize);
    if (!n) throw ReadFailed{std::move(n.error())};
    p_ = buf_.get();
    end_ = p_ + *n;
    if (*n == 0) eof_ = true;
    return *n > 0;
  }

  // Skips a line break: "\n", "\r", "\n\r" or "\r\n" count as one.
  void SkipLineBreak() {
    const int first = Peek();
    ++p_;
    const int next = Peek();
    if ((next == '\n' || next == '\r') && next != first) ++p_;
  }

  // After "--": a long comment when a long bracket opens, else the rest of
  // the line.
  void SkipComment() {
    if (Peek() == '[') {
      ++p_;
      const int level = CountLevel();
      if (Peek() == '[') {
        ++p_;
        ReadLong(level, /*keep=*/false);
        return;
      }
    }
    for (;;) {
      const int c = Peek();
      if (c < 0 || c == '\n' || c == '\r') return;
      const char* nl = p_;
      while (nl < end_ && *nl != '\n' && *nl != '\r') ++nl;
      p_ = nl;
    }
  }

  // Counts the '=' of a long bracket after its first bracket.
  int CountLevel() {
    int level = 0;
    while (Peek() == '=') {
      ++p_;
      ++level;
    }
    return level;
  }

  // The body of a long string or comment of `level`, after its opening
  // bracket, up to and past the closing one. A first line break is
  // dropped, every line break is kept as "\n", and an opening "[[" inside
  // a level-0 bracket is the interpreter's error (nesting), so declined.
  void ReadLong(int level, bool keep) {
    scratch_.clear();
    int c = Peek();
    if (c == '\n' || c == '\r') SkipLineBreak();
    for (;;) {
      const char* run = p_;
      while (run < end_ && *run != ']' && *run != '[' && *run != '\n' &&
             *run != '\r') {
        ++run;
      }
      if (keep) scratch_.append(p_, run);
      p_ = run;
      c = Peek();
      if (c < 0) Decline();  // unfinished
      if (c == '\n' || c == '\r') {
        if (keep) scratch_ += '\n';
        SkipLineBreak();
        continue;
      }
      ++p_;
      if (keep) scratch_ += static_cast<char>(c);
      int count = 0;
      while (Peek() == '=') {
        ++p_;
        ++count;
        if (keep) scratch_ += '=';
      }
      if (Peek() != c || count != level) continue;
      if (c == '[') {
        if (level == 0) Decline();
        // Kept as text, as the interpreter does at higher levels.
        continue;
      }
      ++p_;  // the closing bracket
      if (keep) {
        scratch_.resize(scratch_.size() - 1 - static_cast<size_t>(level));
        text_ = scratch_;
      }
      return;
    }
  }

  // A quoted string after its opening quote. Runs without escapes that lie
  // within one piece are handed out in place.
  void ReadQuoted(char quote) {
    bool spilled = false;
    scratch_.clear();
    const char* run = p_;
    for (;;) {
      const char* q = run;
      while (q < end_ && !kStops.quoted[static_cast<unsigned char>(*q)]) ++q;
      if (q < end_ && (*q == '"' || *q == '\'') && *q != quote) {
        run = q + 1;  // the other quote is a plain character
        continue;
      }
      if (q == end_) {
        scratch_.append(p_, q);
        spilled = true;
        p_ = q;
        if (!Fill()) Decline();  // unfinished
        run = p_;
        continue;
      }
      const char c = *q;
      if (c == quote) {
        if (spilled) {
          scratch_.append(p_, q);
          text_ = scratch_;
        } else {
          text_ = std::string_view(p_, static_cast<size_t>(q - p_));
        }
        p_ = q + 1;
        return;
      }
      if (c != '\\') Decline();  // a line break: unfinished
      scratch_.append(p_, q);
      spilled = true;
      p_ = q + 1;
      ReadEscape();
      run = p_;
    }
  }

  // One escape sequence after its backslash, appended to scratch_.
  void ReadEscape() {
    const int e = Peek();
    char out;
    switch (e) {
      case -1:
        Decline();
      case 'a':
        out = '\a';
        break;
      case 'b':
        out = '\b';
        break;
      case 'f':
        out = '\f';
        break;
      case 'n':
        out = '\n';
        break;
      case 'r':
        out = '\r';
        break;
      case 't':
        out = '\t';
        break;
      case 'v':
        out = '\v';
        break;
      case '\n':
      case '\r':
        scratch_ += '\n';
        SkipLineBreak();
        return;
      default:
        if (IsDigit(e)) {
          int value = 0;
          for (int i = 0; i < 3 && IsDigit(Peek()); ++i) {
            value = value * 10 + (Peek() - '0');
            ++p_;
          }
          if (value > 255) Decline();  // "escape sequence too large"
          scratch_ += static_cast<char>(value);
          return;
        }
        out = static_cast<char>(e);  // \\, \", \' and any other byte
    }
    scratch_ += out;
    ++p_;
  }

  // A numeral cut as the interpreter's lexer cuts it: digits and points,
  // an exponent mark with its sign, then any letters, digits and '_'.
  void ReadNumeral() {
    while (IsDigit(Peek()) || Peek() == '.')
      scratch_ += static_cast<char>(*p_++);
    if (Peek() == 'e' || Peek() == 'E') {
      scratch_ += static_cast<char>(*p_++);
      if (Peek() == '+' || Peek() == '-') scratch_ += static_cast<char>(*p_++);
    }
    while (IsAlnum(Peek())) scratch_ += static_cast<char>(*p_++);
    if (!ParseNumeral(scratch_, &number_)) Decline();  // malformed
    tok_ = Tok::kNumber;
  }

  void ReadName() {
    scratch_.clear();
    while (IsAlnum(Peek())) {
      const char* run = p_;
      while (run < end_ && IsAlnum(static_cast<unsigned char>(*run))) ++run;
      scratch_.append(p_, run);
      p_ = run;
    }
    text_ = scratch_;
    tok_ = Tok::kName;
    static constexpr std::string_view kReserved[] = {
        "and", "break",    "do",     "else", "elseif", "end",
        "for", "function", "if",     "in",   "local",  "not",
        "or",  "repeat",   "return", "then", "until",  "while"};
    if (text_ == "nil") {
      tok_ = Tok::kNil;
    } else if (text_ == "true") {
      tok_ = Tok::kTrue;
    } else if (text_ == "false") {
      tok_ = Tok::kFalse;
    } else if (std::find(std::begin(kReserved), std::end(kReserved), text_) !=
               std::end(kReserved)) {
      Decline();
    }
  }

  sys::InputFile* file_;
  Clock::time_point deadline_;
  std::unique_ptr<char[]> buf_;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  bool eof_ = false;
  Tok tok_ = Tok::kEof;
  std::string_view text_;
  std::string scratch_;
  double number_ = 0;
};

// What is made of a value: nothing kept (kSkip), FraymarkDB's top level
// (kTop), or Values (kBuild).
enum class Mode { kSkip, kTop, kBuild };

// The key of a field, by what the table rule does with it.
struct Key {
  enum Kind { kIgnored, kPositional, kString } kind = kIgnored;
  int64_t index = 0;     // kPositional
  ValueKey name;         // kString, in kBuild
  bool matches = false;  // kString in kTop: the key is "matches"
};

// One write into a table being made, in the order the interpreter makes
// them.
struct Write {
  bool positional = false;
  bool present = false;  // false: the write stores nil
  int64_t index = 0;
  ValueKey name;
  Value value;
};

class Parser {
 public:
  Parser(Lexer* lex, ValueArena* arena, const ReaderLimits& limits,
         uint64_t budget)
      : lex_(lex),
        arena_(arena),
        max_depth_(std::min(limits.max_depth, kMaxNesting)),
        budget_(budget) {}

  // FraymarkDB as its last assignment left it.
  enum class Db { kNone, kList, kMap };
  Db db() const { return db_; }
  // The "matches" list of FraymarkDB, when it is a map and has one; null
  // otherwise. Taken out of the parser.
  Value TakeMatches() { return std::move(matches_); }

  void Chunk() {
    lex_->Start();
    while (lex_->tok() != Tok::kEof) {
      if (lex_->tok() != Tok::kName) Decline();
      const bool is_db = lex_->text() == "FraymarkDB";
      lex_->Next();
      Expect(Tok::kAssign);
      regs_ = 0;
      if (is_db) {
        if (lex_->tok() == Tok::kLBrace) {
          TopTable();
        } else {
          Scalar(Mode::kSkip, nullptr);
          db_ = Db::kNone;
          matches_ = Value();
        }
      } else {
        ParseValue(Mode::kSkip, 1, nullptr);
      }
      // Another value after a comma, a call, an operator: not plain data.
      if (lex_->tok() == Tok::kSemicolon) lex_->Next();
      if (lex_->tok() != Tok::kName && lex_->tok() != Tok::kEof) Decline();
    }
  }

 private:
  void Expect(Tok t) {
    if (lex_->tok() != t) Decline();
    lex_->Next();
  }

  // Charges are never below what the interpreter's conversion charges for
  // the same tree (every table, string, entry and list slot, and also each
  // write kept until its table ends), so that a file past the budget there
  // is past it here too, and the interpreter gives its error.
  void Charge(uint64_t bytes) {
    if (bytes > budget_) Decline();
    budget_ -= bytes;
  }

  void UseRegister(int n = 1) {
    regs_ += n;
    if (regs_ + 2 >= kMaxRegisters) Decline();
  }

  // A value that is not a table constructor. Returns whether it is not nil.
  bool Scalar(Mode mode, Value* out) {
    switch (lex_->tok()) {
      case Tok::kNil:
        lex_->Next();
        if (out) *out = Value();
        return false;
      case Tok::kTrue:
      case Tok::kFalse:
        if (out) *out = Value::Bool(lex_->tok() == Tok::kTrue);
        lex_->Next();
        return true;
      case Tok::kNumber:
        if (out) *out = LuaNumberValue(lex_->number());
        lex_->Next();
        return true;
      case Tok::kMinus:
        // Only a minus on a numeral is folded into a constant.
        lex_->Next();
        if (lex_->tok() != Tok::kNumber) Decline();
        if (out) *out = LuaNumberValue(-lex_->number());
        lex_->Next();
        return true;
      case Tok::kString:
        if (mode == Mode::kBuild) {
          Charge(lex_->text().size());
          *out = arena_->String(lex_->text());
        }
        lex_->Next();
        return true;
      default:
        Decline();
    }
  }

  // Any value; `depth` is the nesting level a table here would have.
  // Returns whether it is not nil.
  bool ParseValue(Mode mode, int depth, Value* out) {
    if (lex_->tok() == Tok::kLBrace) {
      Table(mode, depth, out);
      return true;
    }
    return Scalar(mode, out);
  }

  // A string key: made (and charged) when building; at the top level only
  // whether it is "matches" counts.
  Key StringKey(Mode mode, std::string_view text) {
    Key key;
    key.kind = Key::kString;
    if (mode == Mode::kBuild) {
      Charge(kEntryCost + text.size());
      key.name = arena_->Key(text);
    } else if (mode == Mode::kTop) {
      key.matches = text == kMatchesKey;
    }
    return key;
  }

  // The key of a "[key] =" field, after the bracket, up to the '='.
  Key BracketKey(Mode mode, int depth) {
    Key key;
    switch (lex_->tok()) {
      case Tok::kNil:
        Decline();  // "table index is nil" when it runs
      case Tok::kNumber:
      case Tok::kMinus: {
        const bool negative = lex_->tok() == Tok::kMinus;
        if (negative) {
          lex_->Next();
          if (lex_->tok() != Tok::kNumber) Decline();
        }
        const double d = negative ? -lex_->number() : lex_->number();
        if (d >= 1.0 && d <= kMaxPositionalKey &&
            d == static_cast<int64_t>(d)) {
          key.kind = Key::kPositional;
          key.index = static_cast<int64_t>(d);
        }
        lex_->Next();
        break;
      }
      case Tok::kString:
        key = StringKey(mode, lex_->text());
        lex_->Next();
        break;
      case Tok::kLBrace:
        Table(Mode::kSkip, depth + 1, nullptr);
        break;
      default:
        Scalar(Mode::kSkip, nullptr);  // true, false, or declines
    }
    Expect(Tok::kRBracket);
    Expect(Tok::kAssign);
    return key;
  }

  // FraymarkDB's table: which positional keys end up holding a value, and
  // the last value of "matches", built when it is a table.
  void TopTable() {
    const size_t first = writes_.size();
    Charge(kContainerCost);
    TableFields(Mode::kTop, 1);
    // Whether a positional key ends up holding a value.
    bool list = false;
    Value matches;
    ResolvePositional(first, &list, nullptr);
    for (size_t i = first; i < writes_.size(); ++i) {
      Write& w = writes_[i];
      if (!w.positional) matches = w.present ? std::move(w.value) : Value();
    }
    writes_.resize(first);
    db_ = list ? Db::kList : Db::kMap;
    matches_ =
        matches.kind() == Value::Kind::kList ? std::move(matches) : Value();
  }

  // A table constructor of `mode` at nesting level `depth`.
  void Table(Mode mode, int depth, Value* out) {
    if (mode != Mode::kBuild) {
      TableFields(Mode::kSkip, depth);
      return;
    }
    if (depth > max_depth_) Decline();
    Charge(kContainerCost);
    const size_t first = writes_.size();
    TableFields(Mode::kBuild, depth);
    bool list = false;
    ResolvePositional(first, &list, out);
    if (!list) MakeMap(first, out);
    writes_.resize(first);
  }

  // The fields of a constructor, from its opening brace to its closing
  // one; in kTop and kBuild its writes are appended to writes_, in the order
  // the interpreter makes them: a keyed field at once, positional items a batch
  // at a time.
  void TableFields(Mode mode, int depth) {
    if (depth > kMaxNesting) Decline();
    const int table_reg = regs_;
    UseRegister();  // the table itself
    Expect(Tok::kLBrace);
    const size_t pending_first = pending_.size();
    int64_t items = 0;  // positional items so far
    uint64_t fields = 0;
    while (lex_->tok() != Tok::kRBrace) {
      if (++fields > kMaxFields) Decline();
      const int field_reg = regs_;
      Key key;
      bool keyed = false;
      if (lex_->tok() == Tok::kLBracket) {
        lex_->Next();
        UseRegister();  // the key may take a register
        key = BracketKey(mode, depth);
        keyed = true;
      } else if (lex_->tok() == Tok::kName) {
        // "name = value"; a name as a value is not plain data.
        key = StringKey(mode, lex_->text());
        lex_->Next();
        Expect(Tok::kAssign);
        UseRegister();
        keyed = true;
      }
      if (keyed) {
        // The value of a keyed field: only "matches" is built at the top.
        Mode value_mode = mode;
        if (mode == Mode::kTop) {
          value_mode = key.matches ? Mode::kBuild : Mode::kSkip;
        }
        Write w;
        if (lex_->tok() == Tok::kLBrace) {
          w.present = true;
          Table(value_mode, depth + 1,
                value_mode == Mode::kBuild ? &w.value : nullptr);
        } else {
          UseRegister();  // a constant may take one too
          w.present = Scalar(value_mode,
                             value_mode == Mode::kBuild ? &w.value : nullptr);
        }
        regs_ = field_reg;
        if (mode == Mode::kSkip) {
          // Checked only.
        } else if (key.kind == Key::kPositional) {
          w.positional = true;
          w.index = key.index;
          Charge(kSlotCost);  // the write, kept until the table ends
          writes_.push_back(std::move(w));
        } else if (key.kind == Key::kString &&
                   (mode == Mode::kBuild || key.matches)) {
          if (mode == Mode::kTop) Charge(kEntryCost + kMatchesKey.size());
          w.name = std::move(key.name);
          writes_.push_back(std::move(w));
        }
      } else {
        Write w;
        w.positional = true;
        w.index = ++items;
        w.present =
            ParseValue(mode == Mode::kBuild ? Mode::kBuild : Mode::kSkip,
                       depth + 1, mode == Mode::kBuild ? &w.value : nullptr);
        regs_ = field_reg;
        UseRegister();  // pending in a register until its batch is stored
        if (mode != Mode::kSkip) {
          Charge(kSlotCost);  // the write, kept until the table ends
          pending_.push_back(std::move(w));
        }
        if (items % kBatch == 0) {
          FlushPending(pending_first);
          regs_ = table_reg + 1;
        }
      }
      if (lex_->tok() == Tok::kComma || lex_->tok() == Tok::kSemicolon) {
        lex_->Next();
      } else if (lex_->tok() != Tok::kRBrace) {
        Decline();
      }
    }
    lex_->Next();
    FlushPending(pending_first);
    regs_ = table_reg;
  }

  void FlushPending(size_t pending_first) {
    for (size_t i = pending_first; i < pending_.size(); ++i) {
      writes_.push_back(std::move(pending_[i]));
    }
    pending_.resize(pending_first);
  }

  // The positional keys among the writes after `first`: sets *list when one
  // ends up holding a value and, with `out`, makes the list.
  void ResolvePositional(size_t first, bool* list, Value* out) {
    order_.clear();
    bool ascending = true;
    int64_t last = 0;
    for (size_t i = first; i < writes_.size(); ++i) {
      if (!writes_[i].positional) continue;
      if (writes_[i].index <= last) ascending = false;
      last = writes_[i].index;
      order_.push_back(static_cast<uint32_t>(i));
    }
    if (order_.empty()) return;
    if (!ascending) {
      // By key, and for one key in the order written: the last one stays.
      std::stable_sort(order_.begin(), order_.end(),
                       [this](uint32_t a, uint32_t b) {
                         return writes_[a].index < writes_[b].index;
                       });
    }
    int64_t n = 0;
    for (size_t j = 0; j < order_.size(); ++j) {
      const Write& w = writes_[order_[j]];
      const bool final =
          j + 1 == order_.size() || writes_[order_[j + 1]].index != w.index;
      if (final && w.present) n = std::max(n, w.index);
    }
    if (n == 0) return;
    *list = true;
    if (out == nullptr) return;
    Charge(kContainerCost + static_cast<uint64_t>(n) * kSlotCost);
    Value* items = nullptr;
    *out = arena_->List(static_cast<size_t>(n), &items);
    for (size_t j = 0; j < order_.size(); ++j) {
      Write& w = writes_[order_[j]];
      const bool final =
          j + 1 == order_.size() || writes_[order_[j + 1]].index != w.index;
      if (final && w.present) items[w.index - 1] = std::move(w.value);
    }
  }

  // The map of the string keys among the writes after `first`: for each
  // key its last write, when that stores a value.
  void MakeMap(size_t first, Value* out) {
    order_.clear();
    for (size_t i = first; i < writes_.size(); ++i) {
      if (!writes_[i].positional) order_.push_back(static_cast<uint32_t>(i));
    }
    std::stable_sort(order_.begin(), order_.end(),
                     [this](uint32_t a, uint32_t b) {
                       return writes_[a].name.view() < writes_[b].name.view();
                     });
    entries_.clear();
    for (size_t j = 0; j < order_.size(); ++j) {
      Write& w = writes_[order_[j]];
      const bool final = j + 1 == order_.size() ||
                         writes_[order_[j + 1]].name.view() != w.name.view();
      if (final && w.present) {
        entries_.emplace_back(std::move(w.name), std::move(w.value));
      }
    }
    *out = arena_->Map(entries_.data(), nullptr, entries_.size());
  }

  Lexer* lex_;
  ValueArena* arena_;
  int max_depth_;
  uint64_t budget_;
  int regs_ = 0;  // registers the interpreter's code would use, at most
  Db db_ = Db::kNone;
  Value matches_;
  std::vector<Write> writes_;   // of the tables being made, innermost last
  std::vector<Write> pending_;  // positional items not yet stored
  std::vector<uint32_t> order_;
  std::vector<ValueMap::value_type> entries_;
};

}  // namespace

std::optional<Result<MapPtr>> ReadPlainData(const std::string& path,
                                            sys::InputFile* file,
                                            const ReaderLimits& limits) {
  const uint64_t size = file->size();
  const Clock::time_point deadline = ReaderDeadline(limits, size);
  auto tree = std::make_shared<ValueTree>();
  try {
    Lexer lex(file, deadline);
    Parser parser(
        &lex, &tree->arena, limits,
        ReaderBudget(limits.convert_base, limits.convert_per_byte, size));
    parser.Chunk();
    // Another program wrote to the file while it was read: the text may
    // join parts of two versions, so none of it is used.
    if (lex.Changed()) {
      return Fail(ExecutingError(path, std::string(kChangedWhileRead)));
    }
    switch (parser.db()) {
      case Parser::Db::kNone:
        return Fail(DbError(path, DbFault::kNotFound));
      case Parser::Db::kList:
        return Fail(DbError(path, DbFault::kNotATable));
      case Parser::Db::kMap:
        break;
    }
    ValueMap::value_type entry;
    size_t n = 0;
    if (Value matches = parser.TakeMatches();
        matches.kind() == Value::Kind::kList) {
      entry = {tree->arena.Key(kMatchesKey), std::move(matches)};
      n = 1;
    }
    tree->root = tree->arena.NewMap(&entry, nullptr, n);
    return MapPtr(tree, tree->root);
  } catch (const Declined&) {
    return std::nullopt;
  } catch (ReadFailed& failed) {
    return Fail(ExecutingError(path, std::move(failed.error)));
  }
}

}  // namespace fraymark
