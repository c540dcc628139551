#include "reader/tablerules.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/lexer.h"
#include "reader/luaconv.h"
#include "reader/parts.h"
#include "reader/tablewrites.h"

namespace fraymark {
namespace plain {
namespace {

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

// What is made of a value.
enum class Mode {
  kSkip,     // nothing: checked only
  kTop,      // FraymarkDB's table: which keys are positional, and "matches"
  kCount,    // charged as if built, nothing made
  kBuild,    // made into Values
  kStream,   // the "matches" table, streamed: each element on its own
  kElement,  // a table of a streamed "matches": as kCount, its "matchId" kept
};

// Whether the interpreter's conversion pays for a value read in `mode`, so
// that the direct reader charges for it too.
bool Charged(Mode mode) { return mode != Mode::kSkip && mode != Mode::kTop; }

// The key of a field, by what the table rule does with it.
struct Key {
  enum Kind { kIgnored, kPositional, kString } kind = kIgnored;
  int64_t index = 0;  // kPositional
  ValueKey name;      // kString, in kBuild
  bool kept = false;  // kString: "matches" in kTop, "matchId" in kElement
};

// Reads a chunk by the table rules. A table constructor is read in one
// of the modes above; the streamed "matches" table hands its elements to
// the stream's sink and may be read in parts, each part by a Parser of its
// own on the part's thread.
class Parser {
 public:
  Parser(Lexer* lex, ValueArena* arena, const ReaderLimits& limits,
         uint64_t budget, Stream* stream = nullptr)
      : lex_(lex),
        arena_(arena),
        max_depth_(std::min(limits.max_depth, kMaxNesting)),
        budget_(budget),
        stream_(stream) {}

  // Reads the whole chunk: its assignments, one after another.
  void Chunk();
  // A table constructor that is the whole of the lexer's text, built.
  Value BuildTable(int depth);

  // FraymarkDB as its last assignment left it.
  enum class Db { kNone, kList, kMap };
  Db db() const { return db_; }
  // The "matches" list of FraymarkDB, when it is a map and has one; null
  // otherwise. Taken out of the parser.
  Value TakeMatches() { return std::move(matches_); }
  // Streaming: whether FraymarkDB's "matches" is the streamed table and it
  // is a list.
  bool matches_streamed() const { return matches_streamed_; }

 private:
  void Expect(Tok t) {
    if (lex_->tok() != t) Decline();
    lex_->Next();
  }

  // Charges are never below what the interpreter's conversion charges for
  // the same tree (every table, string, entry and list slot, and also each
  // write kept until its table ends), so that a file past the budget there
  // is past it here too, and the interpreter gives its error. Streamed
  // tables are charged as if built, whether they are or not.
  void Charge(uint64_t bytes) {
    if (bytes > budget_) Decline();
    budget_ -= bytes;
  }

  void UseRegister(int n = 1) {
    regs_ += n;
    if (regs_ + 2 >= kMaxRegisters) Decline();
  }

  // -- Values and keys.
  // A value that is not a table constructor. Returns whether it is not nil.
  bool Scalar(Mode mode, Value* out);
  // Any value; `depth` is the nesting level a table here would have.
  // Returns whether it is not nil.
  bool ParseValue(Mode mode, int depth, Value* out);
  // A string key: made and charged when building, charged when counting;
  // at the top level and in a streamed element, whether it is the key
  // whose value is kept.
  Key StringKey(Mode mode, std::string_view text);
  // The key of a "[key] =" field, after the bracket, up to the '='.
  Key BracketKey(Mode mode, int depth);

  // -- Table constructors.
  // FraymarkDB's table: which positional keys end up holding a value, and
  // the last value of "matches", built when it is a table (or streamed).
  void TopTable();
  // A table constructor of `mode` at nesting level `depth`; in kBuild, its
  // Value goes to `out`.
  void Table(Mode mode, int depth, Value* out);
  // The fields of a constructor, from its opening brace up to its closing
  // one, which stays the current token. In kTop, kBuild, kCount and
  // kElement its writes go to writes_ in the order the interpreter makes
  // them (values in kBuild only). A streamed table's go to StreamWrite.
  void TableFields(Mode mode, int depth);
  // The key of a field that has one ("[k] =" or "name ="), read up to its
  // value; false, reading nothing, for a positional item.
  bool FieldKey(Mode mode, int depth, Key* key);
  // Records the write of a keyed field, whose value has been read; takes
  // what it keeps of `key` and `w`.
  void AddKeyed(Mode mode, Key* key, Write* w);
  // The mode of the value of a keyed field of a table of `mode`.
  Mode KeyedValueMode(Mode mode, const Key& key) const;
  // The mode of a positional item of a table of `mode`.
  static Mode ItemMode(Mode mode);
  // The value of a keyed field; returns whether it is not nil.
  bool KeyedValue(Mode mode, const Key& key, int depth, Write* w);

  // -- The streamed "matches" table.
  // The table at nesting level `depth`: each positional element goes to
  // Element, which counts and hands over the matches.
  void StreamTable(int depth);
  // A positional write of the streamed table, in the file's order: the
  // keys must rise, so that no write replaces one given already.
  void StreamWrite(int64_t index, bool present);
  // One element of the streamed table, at nesting level `depth`; `keyed`
  // when it follows "[k] =". A table that is a match is counted, and built
  // and handed to the sink when the sink wants it. Returns whether the
  // element is not nil.
  bool Element(int depth, bool keyed);
  // Hands a match built in the stream's tree to the sink.
  void Give(std::string id, const ValueMap* map);
  // Once the sink holds no match built in the tree, its memory is reused.
  void Reuse();

  // -- Its parts.
  // Starts the parts of the streamed table at nesting level `depth`, at
  // its first field, when the sink forks and the rest of the file is large
  // enough to share out; null otherwise.
  std::unique_ptr<Parts> StartParts(int depth, int table_reg);
  // At a field of the streamed table: takes the next parts' elements when
  // this field is where they began, and reads on after them.
  void JoinParts(Parts* parts, int table_reg, int64_t* items, uint64_t* fields);
  // The elements of a part of the streamed table at nesting level `depth`,
  // read as the table's fields would read them, up to the first one that
  // starts at or past `to`, a keyed field or the table's end. Registers
  // are counted as if a batch of positional items were pending, the most
  // the reading thread could have at any element, so that a part declines
  // whatever reading them there could decline.
  PartResult StreamPart(int depth, int table_reg, uint64_t to,
                        const std::atomic<bool>& cancel);

  // What the last "matchId" write of a streamed element stored.
  enum class IdState { kNone, kString, kOther };

  Lexer* lex_;
  ValueArena* arena_;
  int max_depth_;
  uint64_t budget_;
  Stream* stream_;
  int regs_ = 0;  // registers the interpreter's code would use, at most
  Db db_ = Db::kNone;
  Value matches_;
  bool matches_streamed_ = false;
  TableWrites writes_;
  // The streamed table.
  bool stream_list_ = false;  // it is a list
  int64_t last_index_ = 0;    // the key of its last positional write
  int64_t list_length_ = 0;   // its largest key that holds a value
  IdState id_state_ = IdState::kNone;
  std::string id_;
  std::string text_;  // a wanted element's text, to build it
};

// -- The chunk.

void Parser::Chunk() {
  lex_->Start();
  while (lex_->tok() != Tok::kEof) {
    if (lex_->tok() != Tok::kName) Decline();
    const bool is_db = lex_->text() == "FraymarkDB";
    lex_->Next();
    Expect(Tok::kAssign);
    regs_ = 0;
    if (is_db) {
      // What a streamed table gave would no longer be FraymarkDB's.
      if (stream_ != nullptr && stream_->streamed) Decline();
      matches_streamed_ = false;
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

Value Parser::BuildTable(int depth) {
  lex_->Next();
  Value v;
  Table(Mode::kBuild, depth, &v);
  if (lex_->tok() != Tok::kEof) Decline();
  return v;
}

// -- Values and keys.

// Inline, as StringKey is: every value and every key go through them.
inline bool Parser::Scalar(Mode mode, Value* out) {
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
      if (Charged(mode)) Charge(lex_->text().size());
      if (mode == Mode::kBuild) *out = arena_->String(lex_->text());
      lex_->Next();
      return true;
    default:
      Decline();
  }
}

bool Parser::ParseValue(Mode mode, int depth, Value* out) {
  if (lex_->tok() == Tok::kLBrace) {
    Table(mode, depth, out);
    return true;
  }
  return Scalar(mode, out);
}

inline Key Parser::StringKey(Mode mode, std::string_view text) {
  Key key;
  key.kind = Key::kString;
  if (Charged(mode)) Charge(kEntryCost + text.size());
  if (mode == Mode::kBuild) {
    key.name = arena_->Key(text);
  } else if (mode == Mode::kTop) {
    key.kept = text == kMatchesKey;
  } else if (mode == Mode::kElement) {
    key.kept = text == kMatchIdKey;
  }
  return key;
}

Key Parser::BracketKey(Mode mode, int depth) {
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
      if (d >= 1.0 && d <= kMaxPositionalKey && d == static_cast<int64_t>(d)) {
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

// -- Table constructors.

void Parser::TopTable() {
  const size_t first = writes_.Mark();
  TableFields(Mode::kTop, 1);
  lex_->Next();
  Value matches;
  bool streamed = false;
  for (size_t i = first; i < writes_.Mark(); ++i) {
    Write& w = writes_.at(i);
    if (w.positional) continue;
    matches = w.present ? std::move(w.value) : Value();
    streamed = w.streamed;
  }
  const bool list = writes_.ResolvePositional(first) > 0;
  writes_.Truncate(first);
  db_ = list ? Db::kList : Db::kMap;
  matches_ =
      matches.kind() == Value::Kind::kList ? std::move(matches) : Value();
  matches_streamed_ = streamed && stream_list_;
}

void Parser::Table(Mode mode, int depth, Value* out) {
  if (mode == Mode::kSkip || mode == Mode::kTop) {
    TableFields(Mode::kSkip, depth);
    lex_->Next();
    return;
  }
  if (mode == Mode::kStream) {
    StreamTable(depth);
    return;
  }
  if (depth > max_depth_) Decline();
  Charge(kContainerCost);
  const size_t first = writes_.Mark();
  TableFields(mode, depth);
  lex_->Next();
  const int64_t n = writes_.ResolvePositional(first);
  if (n > 0) {
    Charge(kContainerCost + static_cast<uint64_t>(n) * kSlotCost);
    if (mode == Mode::kBuild) writes_.MakeList(n, arena_, out);
  } else if (mode == Mode::kBuild) {
    writes_.MakeMap(first, arena_, out);
  }
  writes_.Truncate(first);
}

void Parser::TableFields(Mode mode, int depth) {
  if (depth > kMaxNesting) Decline();
  const int table_reg = regs_;
  UseRegister();  // the table itself
  Expect(Tok::kLBrace);
  const size_t pending_first = writes_.PendingMark();
  int64_t items = 0;  // positional items so far
  uint64_t fields = 0;
  std::unique_ptr<Parts> parts;
  if (mode == Mode::kStream) parts = StartParts(depth, table_reg);
  for (;;) {
    if (parts != nullptr) JoinParts(parts.get(), table_reg, &items, &fields);
    if (lex_->tok() == Tok::kRBrace) break;
    if (++fields > kMaxFields) Decline();
    const int field_reg = regs_;
    if (Key key; FieldKey(mode, depth, &key)) {
      Write w;
      w.present = KeyedValue(mode, key, depth, &w);
      regs_ = field_reg;
      AddKeyed(mode, &key, &w);
    } else {
      Write w;
      w.positional = true;
      w.index = ++items;
      if (mode == Mode::kStream) {
        w.present = Element(depth + 1, /*keyed=*/false);
      } else {
        const Mode item_mode = ItemMode(mode);
        w.present = ParseValue(item_mode, depth + 1,
                               item_mode == Mode::kBuild ? &w.value : nullptr);
      }
      regs_ = field_reg;
      UseRegister();  // pending in a register until its batch is stored
      if (mode == Mode::kStream) {
        Charge(kSlotCost);
        StreamWrite(w.index, w.present);
      } else if (mode != Mode::kSkip) {
        Charge(kSlotCost);  // the write, kept until the table ends
        writes_.AddPending(std::move(w));
      }
      if (items % kBatch == 0) {
        writes_.FlushPending(pending_first);
        regs_ = table_reg + 1;
      }
    }
    if (lex_->tok() == Tok::kComma || lex_->tok() == Tok::kSemicolon) {
      lex_->Next();
    } else if (lex_->tok() != Tok::kRBrace) {
      Decline();
    }
  }
  writes_.FlushPending(pending_first);
  regs_ = table_reg;
}

bool Parser::FieldKey(Mode mode, int depth, Key* key) {
  if (lex_->tok() == Tok::kLBracket) {
    UseRegister();  // the key may take a register
    if (lex_->QuotedKey()) {
      *key = StringKey(mode, lex_->text());
      lex_->Next();
    } else {
      lex_->Next();
      *key = BracketKey(mode, depth);
    }
    return true;
  }
  if (lex_->tok() == Tok::kName) {
    // "name = value"; a name as a value is not plain data.
    *key = StringKey(mode, lex_->text());
    lex_->Next();
    Expect(Tok::kAssign);
    UseRegister();
    return true;
  }
  return false;
}

void Parser::AddKeyed(Mode mode, Key* key, Write* w) {
  if (mode == Mode::kSkip) return;  // checked only
  if (key->kind == Key::kPositional) {
    Charge(kSlotCost);  // the write, kept until the table ends
    if (mode == Mode::kStream) {
      StreamWrite(key->index, w->present);
    } else {
      w->positional = true;
      w->index = key->index;
      writes_.Add(std::move(*w));
    }
  } else if (key->kind == Key::kString &&
             (mode == Mode::kBuild || (mode == Mode::kTop && key->kept))) {
    if (mode == Mode::kTop) Charge(kEntryCost + kMatchesKey.size());
    w->name = std::move(key->name);
    writes_.Add(std::move(*w));
  }
}

Mode Parser::KeyedValueMode(Mode mode, const Key& key) const {
  switch (mode) {
    case Mode::kTop:
      if (!key.kept) return Mode::kSkip;
      return stream_ != nullptr ? Mode::kStream : Mode::kBuild;
    case Mode::kStream:
    case Mode::kElement:
      return Mode::kCount;
    default:
      return mode;
  }
}

Mode Parser::ItemMode(Mode mode) {
  switch (mode) {
    case Mode::kBuild:
      return Mode::kBuild;
    case Mode::kCount:
    case Mode::kElement:
      return Mode::kCount;
    default:
      return Mode::kSkip;
  }
}

bool Parser::KeyedValue(Mode mode, const Key& key, int depth, Write* w) {
  if (mode == Mode::kStream && key.kind == Key::kPositional) {
    return Element(depth + 1, /*keyed=*/true);
  }
  if (mode == Mode::kElement && key.kept && lex_->tok() == Tok::kString) {
    // A "matchId" string: kept as the element's id until a later write.
    UseRegister();
    Charge(lex_->text().size());
    id_.assign(lex_->text());
    id_state_ = IdState::kString;
    lex_->Next();
    return true;
  }
  const Mode value_mode = KeyedValueMode(mode, key);
  // A later value of "matches" would replace what a streamed one gave.
  if (value_mode == Mode::kStream && stream_->streamed) Decline();
  Value* out = value_mode == Mode::kBuild ? &w->value : nullptr;
  bool present;
  if (lex_->tok() == Tok::kLBrace) {
    w->streamed = value_mode == Mode::kStream;
    Table(value_mode, depth + 1, out);
    present = true;
  } else {
    UseRegister();  // a constant may take one too
    present =
        Scalar(value_mode == Mode::kStream ? Mode::kCount : value_mode, out);
  }
  if (mode == Mode::kElement && key.kept) {
    id_state_ = present ? IdState::kOther : IdState::kNone;
  }
  return present;
}

// -- The streamed "matches" table.

void Parser::StreamTable(int depth) {
  if (depth > max_depth_) Decline();
  Charge(kContainerCost);
  stream_->streamed = true;
  stream_->count = 0;
  last_index_ = 0;
  list_length_ = 0;
  TableFields(Mode::kStream, depth);
  lex_->Next();
  stream_list_ = list_length_ > 0;
  if (stream_list_) {
    Charge(kContainerCost + static_cast<uint64_t>(list_length_) * kSlotCost);
  }
}

void Parser::StreamWrite(int64_t index, bool present) {
  if (index <= last_index_) Decline();
  last_index_ = index;
  if (present) list_length_ = index;
}

bool Parser::Element(int depth, bool keyed) {
  if (lex_->tok() != Tok::kLBrace) {
    if (keyed) UseRegister();  // a constant may take a register
    return Scalar(Mode::kCount, nullptr);
  }
  MatchSink* sink = stream_->sink;
  if (sink->WantsAll()) {
    Value v;
    Table(Mode::kBuild, depth, &v);
    if (std::string_view id;
        v.kind() == Value::Kind::kMap && MatchIdOf(v.as_map(), &id)) {
      ++stream_->count;
      if (sink->Wants(id)) Give(std::string(id), &v.as_map());
    }
    Reuse();
    return true;
  }
  // Read once, as kBuild would charge it, to find its "matchId"; built
  // from its text, kept in the buffer meanwhile, only when wanted.
  if (depth > max_depth_) Decline();
  Charge(kContainerCost);
  lex_->BeginCapture();
  const size_t first = writes_.Mark();
  id_state_ = IdState::kNone;
  TableFields(Mode::kElement, depth);
  const int64_t n = writes_.ResolvePositional(first);
  writes_.Truncate(first);
  if (n > 0) Charge(kContainerCost + static_cast<uint64_t>(n) * kSlotCost);
  const std::string_view text = lex_->Captured();
  // The rule of MatchIdOf (match.h) on what was read: a map, whose last
  // "matchId" write stored a string of at least one byte.
  if (n == 0 && id_state_ == IdState::kString && !id_.empty()) {
    ++stream_->count;
    if (sink->Wants(id_)) {
      text_.assign(text);
      Lexer lex(text_);
      Parser builder(&lex, &stream_->tree->arena, *stream_->limits, UINT64_MAX);
      const Value v = builder.BuildTable(depth);
      if (v.kind() != Value::Kind::kMap) Decline();  // read as a map above
      Give(id_, &v.as_map());
    }
  }
  lex_->Next();
  return true;
}

void Parser::Give(std::string id, const ValueMap* map) {
  stream_->taken = true;
  stream_->sink->Take(Match{std::move(id), MapPtr(stream_->tree, map)});
  Reuse();
}

void Parser::Reuse() {
  if (stream_->tree.use_count() == 1) stream_->tree->arena.Reset();
}

// -- Its parts.

std::unique_ptr<Parts> Parser::StartParts(int depth, int table_reg) {
  const ReaderLimits* limits = stream_->limits;
  return Parts::Start(
      lex_, stream_->sink, *limits, stream_->plan, budget_,
      [limits, depth, table_reg](Lexer* lex, MatchSink* sink, uint64_t to,
                                 uint64_t budget,
                                 const std::atomic<bool>& cancel) {
        Stream stream;
        stream.sink = sink;
        stream.tree = std::make_shared<ValueTree>();
        stream.limits = limits;
        stream.streamed = true;
        Parser parser(lex, &stream.tree->arena, *limits, budget, &stream);
        return parser.StreamPart(depth, table_reg, to, cancel);
      });
}

void Parser::JoinParts(Parts* parts, int table_reg, int64_t* items,
                       uint64_t* fields) {
  while (auto joined = parts->JoinAt(lex_->TokenOffset())) {
    const PartResult& part = joined->result;
    // What reading its elements here would have done.
    ListState list{*items, *fields, last_index_, list_length_};
    if (!AddPart(part, &list)) Decline();
    *items = list.items;
    *fields = list.fields;
    last_index_ = list.last_index;
    list_length_ = list.length;
    Charge(part.charged);
    stream_->count += part.count;
    stream_->taken = true;
    stream_->sink->Join(std::move(joined->sink));
    regs_ = table_reg + 1 + static_cast<int>(*items % kBatch);
    lex_->SeekTo(part.stop, /*positional=*/false);
  }
}

PartResult Parser::StreamPart(int depth, int table_reg, uint64_t to,
                              const std::atomic<bool>& cancel) {
  const uint64_t budget = budget_;
  PartResult part;
  for (;;) {
    const Tok t = lex_->tok();
    const uint64_t at = lex_->TokenOffset();
    if (t == Tok::kRBrace || t == Tok::kLBracket || t == Tok::kName ||
        (part.items > 0 && at >= to)) {
      part.stop = at;
      break;
    }
    if (cancel.load(std::memory_order_relaxed)) Decline();
    ++part.items;
    regs_ = table_reg + kBatch;
    const int field_reg = regs_;
    const bool present = Element(depth + 1, /*keyed=*/false);
    regs_ = field_reg;
    UseRegister();
    Charge(kSlotCost);
    if (present) part.last_present = part.items;
    if (lex_->tok() == Tok::kComma || lex_->tok() == Tok::kSemicolon) {
      lex_->Next();
    } else if (lex_->tok() != Tok::kRBrace) {
      Decline();
    }
  }
  part.charged = budget - budget_;
  part.count = stream_->count;
  return part;
}

}  // namespace

Chunk ReadChunk(Lexer* lex, ValueArena* arena, const ReaderLimits& limits,
                uint64_t budget, Stream* stream) {
  Parser parser(lex, arena, limits, budget, stream);
  parser.Chunk();
  Chunk chunk;
  switch (parser.db()) {
    case Parser::Db::kNone:
      chunk.db = Chunk::Db::kNone;
      break;
    case Parser::Db::kList:
      chunk.db = Chunk::Db::kList;
      break;
    case Parser::Db::kMap:
      chunk.db = Chunk::Db::kMap;
      break;
  }
  chunk.matches = parser.TakeMatches();
  chunk.matches_streamed = parser.matches_streamed();
  return chunk;
}

}  // namespace plain
}  // namespace fraymark
