// The interpreter-based reader: runs a SavedVariables file as Lua data in a
// bare interpreter and converts FraymarkDB into Values.
//
// Bounds (defaults in ReaderLimits; s is the file's size in bytes):
//   instructions executed      100,000,000 + 16 * s
//   interpreter memory held    512 MiB + 8 * s           ("not enough memory")
//   interpreter bytes allocated, in total   4 GiB + 32 * s
//   estimated Value tree size  256 MiB + 16 * s
//   table nesting              1000 levels
//   wall-clock time            3 s + 1 s per MiB (last resort)
// A realistic 48 MB file (bench/) runs one instruction per 48 bytes, holds
// 1.5 times its size in the interpreter, allocates 2.3 times its size in
// all and converts into a tree of 1.1 times its size (twice its size by the
// estimate that the budget counts); real files nest about 10 levels. No
// real file comes near any of these bounds.
// Precompiled (binary) chunks are refused: Lua 5.1 does not verify them.
//
// The file is fed to the interpreter in pieces, and long lists give their
// elements back to the interpreter's collector as they are converted, so
// that the source text, the interpreter's data and the tree are never all
// held at once and the tree mostly reuses memory the interpreter gave back.
// The tree is built in an arena and freed at once. For the 48 MB file the
// process peaks at about twice the file's size, and reading takes about
// 1.1 times as long as plain Lua running the file.
//
// Lua raises errors with longjmp. Every call that may raise one (loading,
// running, growing the stack, reading the global, collecting) runs
// protected; the conversion otherwise uses only calls that neither allocate
// nor raise, on a stack grown beforehand, so no Lua error ever unwinds
// through C++ frames. The C functions that run under lua_cpcall hold no
// object with a destructor. Should an error escape all the same, the panic
// function logs it with the file's name and ends the process with status 1
// (Lua would call exit() silently, or return into a corrupt state).
#include "reader/luareader.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/sys.h"
#include "reader/luaconv.h"
#include "reader/luasandbox.h"

namespace fraymark {
namespace {

using Clock = std::chrono::steady_clock;

// The conversion looks at the clock once per this many items charged.
constexpr uint64_t kClockEveryCharges = 1024;
// Registry slot that carries FraymarkDB out of the protected call.
constexpr int kRegistrySlot = 1;

// The bytes the interpreter holds. Neither allocates nor raises.
uint64_t HeldBytes(lua_State* L) {
  return static_cast<uint64_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 +
         static_cast<uint64_t>(lua_gc(L, LUA_GCCOUNTB, 0));
}

// Protected step after the run: collects the garbage of loading (the
// chunk's code and constants, about a quarter of the interpreter's memory
// for a data file) so that the Value tree can reuse it, grows the stack
// for the conversion and parks FraymarkDB in the registry. All of these
// may allocate, so may raise.
struct Prepare {
  int stack_slots = 0;
  bool is_table = false;
  uint64_t freed = 0;  // bytes the collection gave back
};

int PrepareConversion(lua_State* L) {
  auto* p = static_cast<Prepare*>(lua_touserdata(L, 1));
  const uint64_t before = HeldBytes(L);
  lua_gc(L, LUA_GCCOLLECT, 0);
  const uint64_t after = HeldBytes(L);
  p->freed = before > after ? before - after : 0;
  if (!lua_checkstack(L, p->stack_slots)) {
    lua_pushstring(L, "stack overflow");
    lua_error(L);
  }
  lua_getfield(L, LUA_GLOBALSINDEX, "FraymarkDB");
  p->is_table = lua_type(L, -1) == LUA_TTABLE;
  lua_rawseti(L, LUA_REGISTRYINDEX, kRegistrySlot);
  return 0;
}

// The error text on top of the stack, read without converting anything
// (converting a number would allocate outside protection).
std::string TopErrorText(lua_State* L) {
  if (lua_type(L, -1) == LUA_TSTRING) {
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    return std::string(s, len);
  }
  return "(error object is not a string)";
}

// Whether the number at `idx` is a positional key.
bool IsPositionalKey(lua_State* L, int idx, double* key) {
  double d = lua_tonumber(L, idx);
  if (!(d >= 1.0 && d <= kMaxPositionalKey) || d != std::floor(d)) {
    return false;
  }
  *key = d;
  return true;
}

// Lists at least this long give their elements back to the interpreter as
// they are converted (see Converter).
constexpr int64_t kFreeingListMin = 64;

// Collections during conversion are at least this far apart (in bytes of
// tree made), so that their cost stays in proportion to the conversion.
constexpr uint64_t kMinCollectGap = 1 << 20;

// Protected full collection during conversion: it may resize the string
// table, which allocates and so may raise.
int CollectFully(lua_State* L) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}

// Converts Lua values into Values with the table rule, using only calls
// that neither allocate in the interpreter nor raise errors (collections
// run protected). The stack must have room for two slots per level of
// nesting and a few more.
//
// With `free_as_converting`, each table or string element of a long list
// is cleared from the list once converted, and the collector runs now and
// then, so that the interpreter's memory and the tree's do not peak
// together and the tree reuses memory the interpreter gave back instead of
// touching new memory. A full collection runs once the tree has grown by
// what the last one freed (a quarter of what the interpreter holds at the
// least), so a file needs only a few of them. This is only sound while a
// cleared list is never read again: reading one (a list referenced twice)
// fails with kRetry, and the caller then converts afresh without freeing.
// Clearing an existing entry neither allocates nor raises. Tables are not
// made while converting, so a cleared list that the collector frees cannot
// have its address taken by a table read later.
class Converter {
 public:
  enum class Failure { kNone, kCycle, kDepth, kSize, kTime, kRetry };

  // The tree is made in `arena`. `freed` is what the collection before
  // converting gave back.
  Converter(lua_State* L, ValueArena* arena, int max_depth, uint64_t budget,
            Clock::time_point deadline, bool free_as_converting, uint64_t freed)
      : L_(L),
        arena_(arena),
        max_depth_(max_depth),
        budget_(budget),
        deadline_(deadline),
        free_(free_as_converting) {
    ScheduleCollection(freed);
  }

  Failure failure() const { return failure_; }

  // Converts the value on top of the stack, which it leaves in place.
  // `depth` is the nesting level a table there would have. False on
  // failure, with failure() telling why.
  bool Convert(int depth, Value* out) {
    switch (lua_type(L_, -1)) {
      case LUA_TBOOLEAN:
        *out = Value::Bool(lua_toboolean(L_, -1) != 0);
        return true;
      case LUA_TNUMBER:
        *out = LuaNumberValue(lua_tonumber(L_, -1));
        return true;
      case LUA_TSTRING: {
        size_t len = 0;
        const char* s = lua_tolstring(L_, -1, &len);
        if (!Charge(len)) return false;
        *out = arena_->String(std::string_view(s, len));
        return true;
      }
      case LUA_TTABLE:
        return ConvertTable(depth, out);
      default:  // nil, functions and every other kind
        *out = Value();
        return true;
    }
  }

  // Converts the table on top of the stack, FraymarkDB, into the map of
  // what the program uses: its "matches" entry when that is a list. When
  // FraymarkDB is a list, sets *is_list. Other entries are not converted,
  // so nothing in them can fail the file.
  bool ConvertTopLevel(bool* is_list, const ValueMap** out) {
    const void* self = lua_topointer(L_, -1);
    if (!Enter(1, self) || !Charge(kContainerCost)) return false;
    const int t = lua_gettop(L_);
    bool list = false;
    bool ok = true;
    std::optional<ValueMap::value_type> matches;
    lua_pushnil(L_);
    while (lua_next(L_, t) != 0) {
      const int key_type = lua_type(L_, -2);
      double k = 0;
      if (key_type == LUA_TNUMBER && IsPositionalKey(L_, -2, &k)) {
        list = true;
      } else if (!list && ok && !matches && key_type == LUA_TSTRING &&
                 lua_type(L_, -1) == LUA_TTABLE) {
        size_t len = 0;
        const char* key = lua_tolstring(L_, -2, &len);
        if (std::string_view(key, len) == kMatchesKey &&
            HasPositionalKey(lua_gettop(L_))) {
          Value v;
          ok = Charge(kEntryCost + len) && Convert(2, &v);
          if (ok) matches.emplace(arena_->Key(kMatchesKey), std::move(v));
        }
      }
      lua_pop(L_, 1);
    }
    Leave();
    *is_list = list;
    // When FraymarkDB is a list, "matches" is dropped with any failure met
    // while making it (save for the deadline), as in any other list.
    if (list) return failure_ != Failure::kTime;
    if (!ok) return false;
    *out =
        arena_->NewMap(matches ? &*matches : nullptr, nullptr, matches ? 1 : 0);
    return true;
  }

 private:
  // Whether the table at `t` has a positional key, which makes it a list.
  bool HasPositionalKey(int t) {
    lua_pushnil(L_);
    while (lua_next(L_, t) != 0) {
      double k = 0;
      if (lua_type(L_, -2) == LUA_TNUMBER && IsPositionalKey(L_, -2, &k)) {
        lua_pop(L_, 2);
        return true;
      }
      lua_pop(L_, 1);
    }
    return false;
  }

  // Tables on the path from FraymarkDB to the one being converted: a table
  // met again on its own path contains itself. The first levels are
  // searched in order, deeper ones through a set.
  static constexpr size_t kScannedLevels = 32;

  bool Charge(uint64_t bytes) {
    if (++charges_ % kClockEveryCharges == 0 && Clock::now() > deadline_) {
      failure_ = Failure::kTime;
      budget_ = 0;  // nothing more is converted
      return false;
    }
    if (bytes > budget_) {
      if (failure_ != Failure::kTime) failure_ = Failure::kSize;
      return false;
    }
    budget_ -= bytes;
    return true;
  }

  bool Enter(int depth, const void* table) {
    if (depth > max_depth_) {
      failure_ = Failure::kDepth;
      return false;
    }
    const size_t scanned = std::min(path_.size(), kScannedLevels);
    if (std::find(path_.begin(), path_.begin() + scanned, table) !=
            path_.begin() + scanned ||
        deep_.count(table) != 0) {
      failure_ = Failure::kCycle;
      return false;
    }
    if (!cleared_.empty() && cleared_.count(table) != 0) {
      failure_ = Failure::kRetry;
      return false;
    }
    if (path_.size() >= kScannedLevels) deep_.insert(table);
    path_.push_back(table);
    return true;
  }

  void Leave() {
    if (path_.size() > kScannedLevels) deep_.erase(path_.back());
    path_.pop_back();
  }

  bool ConvertTable(int depth, Value* out) {
    const void* self = lua_topointer(L_, -1);
    if (!Enter(depth, self)) return false;
    int64_t n = 0;
    size_t first = 0;
    bool ok = ScanTable(depth, &n, &first);
    if (ok && n > 0) {
      ok = ConvertList(lua_gettop(L_), self, n, depth, out);
    } else if (ok) {
      *out = MakeMap(first);
    }
    Leave();
    return ok;
  }

  // One pass over the table on top of the stack: sets *n to its largest
  // positional key and, while none has been seen, converts its string-keyed
  // entries. For a map, these are left sorted in entries_ from *first on,
  // above those of the tables being scanned further up, so that the map is
  // made once at its final size. When the table turns out to be a list,
  // they are dropped along with any failure met while making them (it may
  // come from an entry the list rule drops) and the budget they spent is
  // given back.
  bool ScanTable(int depth, int64_t* n, size_t* first_entry) {
    const int t = lua_gettop(L_);
    const size_t first = entries_.size();
    bool failed = !Charge(kContainerCost);
    double largest = 0;
    lua_pushnil(L_);
    while (lua_next(L_, t) != 0) {
      const int key_type = lua_type(L_, -2);
      double k = 0;
      if (key_type == LUA_TNUMBER && IsPositionalKey(L_, -2, &k)) {
        if (k > largest) largest = k;
      } else if (largest == 0 && !failed && key_type == LUA_TSTRING) {
        // The key stays on the stack, so its bytes stay in place.
        size_t len = 0;
        const char* key = lua_tolstring(L_, -2, &len);
        Value v;
        if (Charge(kEntryCost + len) && Convert(depth + 1, &v)) {
          entries_.emplace_back(arena_->Key(std::string_view(key, len)),
                                std::move(v));
          entry_keys_.push_back(key);
        } else {
          failed = true;
        }
      }
      lua_pop(L_, 1);
    }
    *n = static_cast<int64_t>(largest);
    if (*n > 0 || failed) {
      DropEntries(first);
      if (failed && *n == 0) return false;
      // A failure in an entry that the list rule drops is no failure of
      // the file. The budget it spent stays spent: it counts work done,
      // so that tables shared many times over cannot make the work grow
      // without bound (each level converting its entries afresh, then
      // dropping them).
      if (failure_ == Failure::kTime) return false;
      failure_ = Failure::kNone;
      return true;
    }
    *first_entry = first;
    return true;
  }

  // The map of the entries from `first` on, which it takes out of entries_.
  Value MakeMap(size_t first) {
    const size_t n = entries_.size() - first;
    Value map = arena_->Map(entries_.data() + first, KeyOrder(first), n);
    DropEntries(first);
    return map;
  }

  void DropEntries(size_t first) {
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(first),
                   entries_.end());
    entry_keys_.resize(first);
  }

  // The order that sorts the entries from `first` on by key. The tables of
  // a file mostly share a few sets of keys, which lua_next gives in the same
  // order each time, so the order is worked out once per set and kept for
  // the next tables. Keys are told apart by the address of their interned
  // string, which no other string can take while converting (no string is
  // made then).
  const uint32_t* KeyOrder(size_t first) {
    const size_t n = entries_.size() - first;
    const char* const* keys = entry_keys_.data() + first;
    for (const KeySet& set : key_sets_) {
      if (set.keys.size() == n &&
          std::equal(set.keys.begin(), set.keys.end(), keys)) {
        return set.order.data();
      }
    }
    KeySet& set = key_sets_[next_key_set_++ % key_sets_.size()];
    set.keys.assign(keys, keys + n);
    set.order.resize(n);
    for (uint32_t i = 0; i < n; ++i) set.order[i] = i;
    const ValueMap::value_type* e = entries_.data() + first;
    std::stable_sort(set.order.begin(), set.order.end(),
                     [e](uint32_t a, uint32_t b) {
                       return e[a].first.view() < e[b].first.view();
                     });
    return set.order.data();
  }

  bool ConvertList(int t, const void* self, int64_t n, int depth, Value* out) {
    if (!Charge(kContainerCost + static_cast<uint64_t>(n) * kSlotCost)) {
      return false;
    }
    Value* items = nullptr;
    Value list = arena_->List(static_cast<size_t>(n), &items);
    const bool freeing = free_ && n >= kFreeingListMin;
    bool cleared = false;
    for (int64_t i = 1; i <= n; ++i) {
      lua_rawgeti(L_, t, static_cast<int>(i));
      bool ok = Convert(depth + 1, &items[i - 1]);
      const int type = lua_type(L_, -1);
      lua_pop(L_, 1);
      if (!ok) return false;
      if (freeing && (type == LUA_TTABLE || type == LUA_TSTRING)) {
        if (!cleared) cleared_.insert(self);
        cleared = true;
        lua_pushnil(L_);
        lua_rawseti(L_, t, static_cast<int>(i));
        MaybeCollect();
      }
    }
    *out = std::move(list);
    return true;
  }

  // Runs a full collection once the tree has grown enough since the last.
  // A failed one (the sandbox refused memory) ends freeing; conversion goes
  // on regardless.
  void MaybeCollect() {
    if (arena_->allocated() < collect_at_) return;
    const uint64_t before = HeldBytes(L_);
    if (lua_cpcall(L_, CollectFully, nullptr) != 0) {
      lua_pop(L_, 1);
      free_ = false;
      return;
    }
    const uint64_t after = HeldBytes(L_);
    ScheduleCollection(before > after ? before - after : 0);
  }

  // Sets when the next collection runs, after one that freed `freed`.
  void ScheduleCollection(uint64_t freed) {
    collect_at_ = arena_->allocated() +
                  std::max({freed, HeldBytes(L_) / 4, kMinCollectGap});
  }

  lua_State* L_;
  ValueArena* arena_;
  int max_depth_;
  uint64_t budget_;
  Clock::time_point deadline_;
  uint64_t charges_ = 0;
  bool free_;
  Failure failure_ = Failure::kNone;
  uint64_t collect_at_ = 0;  // arena size at which to collect next
  std::vector<const void*> path_;
  std::unordered_set<const void*> deep_;
  std::unordered_set<const void*> cleared_;
  std::vector<ValueMap::value_type> entries_;
  std::vector<const char*> entry_keys_;  // the Lua strings of their keys
  struct KeySet {
    std::vector<const char*> keys;  // in the order lua_next gives them
    std::vector<uint32_t> order;    // the entries' indices in key order
  };
  std::array<KeySet, 8> key_sets_;
  size_t next_key_set_ = 0;
};

// Bytes read from the file at a time.
constexpr size_t kPieceSize = 64 << 10;

// Feeds the file to lua_load piece by piece. The first piece has been read
// before loading (to skip a '#' line and refuse binary chunks); it is
// handed over first. A read error ends the chunk early and is kept for the
// caller, who reports it instead of what the interpreter makes of the cut
// text.
struct PieceReader {
  sys::InputFile* file = nullptr;
  std::unique_ptr<char[]> buf;
  const char* pending = nullptr;
  size_t pending_size = 0;
  bool done = false;
  std::optional<Error> error;
};

// lua_Reader: runs inside the interpreter, so it lets no exception out.
const char* ReadPiece(lua_State*, void* ud, size_t* size) {
  auto* r = static_cast<PieceReader*>(ud);
  *size = 0;
  if (r->pending_size > 0) {
    *size = std::exchange(r->pending_size, 0);
    return r->pending;
  }
  if (r->done) return nullptr;
  try {
    Result<size_t> n = r->file->Read(r->buf.get(), kPieceSize);
    if (!n) {
      r->error = std::move(n.error());
    } else if (*n > 0) {
      *size = *n;
      return r->buf.get();
    }
  } catch (const std::exception& e) {
    r->error = Error(e.what());
  } catch (...) {
    r->error = Error("read failed");
  }
  r->done = true;
  return nullptr;
}

// Reads the first piece of the file into r->buf and sets r->pending to the
// text to load: like the standard file loader, a first line starting with
// '#' is skipped, its line break kept so that line numbers stay right.
// Sets *binary when the text is a precompiled chunk (looked for after the
// skipped line, as the standard loader does).
Status ReadFirstPiece(PieceReader* r, bool* binary) {
  char* buf = r->buf.get();
  Result<size_t> n = r->file->Read(buf, kPieceSize);
  if (!n) return Fail(std::move(n.error()));
  size_t have = *n;
  size_t start = 0;
  bool skipped = have > 0 && buf[0] == '#';
  if (skipped) {
    for (;;) {
      const void* nl = std::memchr(buf, '\n', have);
      if (nl != nullptr) {
        start = static_cast<size_t>(static_cast<const char*>(nl) - buf);
        break;
      }
      n = r->file->Read(buf, kPieceSize);
      if (!n) return Fail(std::move(n.error()));
      have = *n;
      if (have == 0) break;  // the whole file was the skipped line
    }
    // The kept line break goes to the front; the byte after it decides
    // whether the chunk is binary, so make sure it has been read.
    std::memmove(buf, buf + start, have - start);
    have -= start;
    start = 0;
    if (have == 1) {
      n = r->file->Read(buf + 1, kPieceSize - 1);
      if (!n) return Fail(std::move(n.error()));
      have += *n;
    }
  }
  if (have == 0) r->done = true;
  // Source text never starts with this byte.
  const size_t body = skipped ? 1 : 0;
  *binary = body < have && buf[body] == LUA_SIGNATURE[0];
  r->pending = buf;
  r->pending_size = have;
  return {};
}

// The outcome of one attempt at reading a file.
struct Attempt {
  Result<MapPtr> db = nullptr;
  // The conversion read a list it had cleared: read again without freeing.
  bool retry = false;
};

// The reader without its exception boundary. C++ exceptions can only come
// from code that runs outside the interpreter's calls (the allocator, the
// hook and the piece reader never throw), so none crosses a Lua frame.
Attempt ParseOnce(const std::string& path, const ReaderLimits& limits,
                  bool free_as_converting) {
  std::optional<sys::InputFile> file;
  if (Result<sys::InputFile> opened = sys::InputFile::Open(path); opened) {
    file.emplace(std::move(*opened));
  } else {
    return {Fail(ExecutingError(path, std::move(opened.error())))};
  }
  const uint64_t size = file->size();

  Sandbox sandbox;
  sandbox.path = &path;
  sandbox.memory_cap =
      ReaderBudget(limits.memory_base, limits.memory_per_byte, size);
  sandbox.allocated_cap =
      ReaderBudget(limits.allocated_base, limits.allocated_per_byte, size);
  sandbox.instructions_left = ReaderBudget(limits.instructions_base,
                                           limits.instructions_per_byte, size);
  sandbox.deadline = ReaderDeadline(limits, size);

  PieceReader reader;
  reader.file = &*file;
  reader.buf = std::make_unique<char[]>(kPieceSize);
  bool binary = false;
  if (auto st = ReadFirstPiece(&reader, &binary); !st) {
    return {Fail(ExecutingError(path, std::move(st.error())))};
  }
  // Precompiled chunks are refused: Lua 5.1 does not verify bytecode, so a
  // crafted one could break the interpreter.
  if (binary) {
    return {Fail(ExecutingError(path, "attempt to load a binary chunk"))};
  }

  // No library is opened: the chunk sees an empty global table.
  SandboxState state = OpenSandbox(&sandbox);
  if (state == nullptr) {
    return {Fail(ExecutingError(path, "not enough memory"))};
  }
  lua_State* L = state.get();

  auto run_error = [&]() -> Attempt {
    std::string cause = sandbox.stop != SandboxStop::kNone
                            ? std::string(SandboxStopText(sandbox.stop))
                            : TopErrorText(L);
    return {Fail(ExecutingError(path, std::move(cause)))};
  };

  // Compiling makes no garbage: every string and constant it makes stays
  // referenced by the chunk it builds. So the collector rests meanwhile;
  // otherwise it would go over the growing chunk (its table of constants
  // holds one entry per distinct value of the file) again and again for
  // nothing. Neither call allocates.
  const std::string chunkname = "@" + path;
  lua_gc(L, LUA_GCSTOP, 0);
  int rc = lua_load(L, ReadPiece, &reader, chunkname.c_str());
  lua_gc(L, LUA_GCRESTART, 0);
  if (reader.error) {
    return {Fail(ExecutingError(path, std::move(*reader.error)))};
  }
  // Another program (the game, saving) wrote to the file while it was
  // read: the text may join parts of two versions, so none of it is used.
  // That write is a change of its own, which brings the next pass.
  if (file->ChangedWhileRead()) {
    return {Fail(ExecutingError(path, std::string(kChangedWhileRead)))};
  }
  if (rc != 0) return run_error();
  // The whole file has been read.
  reader.buf.reset();
  file.reset();

  StartSandboxHook(L);
  rc = lua_pcall(L, 0, 0, 0);
  StopSandboxHook(L);
  if (rc != 0) return run_error();

  // Two stack slots per level (key and value) and some room.
  const int max_depth = std::max(1, std::min(limits.max_depth, 3000));
  Prepare prepare;
  prepare.stack_slots = 2 * max_depth + 16;
  if (lua_cpcall(L, PrepareConversion, &prepare) != 0) return run_error();
  if (!prepare.is_table) {
    return {Fail(DbError(path, DbFault::kNotFound))};
  }
  // The stack is already large enough, so this only raises the limit of
  // the current level and cannot allocate.
  if (!lua_checkstack(L, prepare.stack_slots)) {
    return {Fail(ExecutingError(path, "stack overflow"))};
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, kRegistrySlot);

  auto tree = std::make_shared<ValueTree>();
  Converter converter(
      L, &tree->arena, max_depth,
      ReaderBudget(limits.convert_base, limits.convert_per_byte, size),
      sandbox.deadline, free_as_converting, prepare.freed);
  bool is_list = false;
  const bool converted = converter.ConvertTopLevel(&is_list, &tree->root);
  // What the interpreter still holds is freed before the tree is used.
  state.reset();
  if (!converted) {
    switch (converter.failure()) {
      case Converter::Failure::kRetry:
        return {nullptr, true};
      case Converter::Failure::kCycle:
        return {Fail(DbError(path, DbFault::kContainsItself))};
      case Converter::Failure::kDepth:
        return {Fail(DbError(path, DbFault::kTooDeep, max_depth))};
      case Converter::Failure::kTime:
        return {
            Fail(ExecutingError(path, SandboxStopText(SandboxStop::kTime)))};
      case Converter::Failure::kSize:
      case Converter::Failure::kNone:
        break;
    }
    return {Fail(DbError(path, DbFault::kTooLarge))};
  }
  if (is_list) return {Fail(DbError(path, DbFault::kNotATable))};
  // The root shares ownership of the whole tree.
  return {MapPtr(tree, tree->root)};
}

}  // namespace

// A conversion that has to read a list it cleared starts again without
// freeing.
Result<MapPtr> ReadWithInterpreter(const std::string& path,
                                   const ReaderLimits& limits) {
  Attempt attempt = ParseOnce(path, limits, /*free_as_converting=*/true);
  if (attempt.retry) {
    attempt = ParseOnce(path, limits, /*free_as_converting=*/false);
  }
  return std::move(attempt.db);
}

}  // namespace fraymark
