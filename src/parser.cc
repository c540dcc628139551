// The SavedVariables reader: runs a file as Lua data in a bare interpreter
// and converts FraymarkDB into Values; and ExtractMatches.
//
// Bounds (defaults in ReaderLimits; s is the file's size in bytes):
//   instructions executed      100,000,000 + 16 * s
//   interpreter memory held    512 MiB + 8 * s           ("not enough memory")
//   interpreter bytes allocated, in total   4 GiB + 32 * s
//   estimated Value tree size  256 MiB + 16 * s
//   table nesting              1000 levels
//   wall-clock time            30 s + 1 s per MiB (last resort)
// A realistic 48 MB file (bench/) runs one instruction per 48 bytes, holds
// 1.8 times its size in the interpreter, allocates 2.3 times its size in
// all and converts into a tree of about twice its size; real files nest
// about 10 levels. No real file comes near any of these bounds.
// Precompiled (binary) chunks are refused: Lua 5.1 does not verify them.
//
// Lua raises errors with longjmp. Every call that may raise one (loading,
// running, growing the stack, reading the global) runs protected; the
// conversion itself uses only calls that neither allocate nor raise, on a
// stack grown beforehand, so no Lua error ever unwinds through C++ frames.
#include "parser.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/sys.h"

namespace fraymark {
namespace {

using Clock = std::chrono::steady_clock;

// The count hook runs after this many VM instructions.
constexpr int kHookInterval = 100;
// The allocator looks at the clock once per this many allocations.
constexpr unsigned kClockEveryAllocs = 16;
// Positional keys are whole numbers from 1 up to this one.
constexpr double kMaxPositionalKey = 67108863.0;
// Registry slot that carries FraymarkDB out of the protected call.
constexpr int kRegistrySlot = 1;

// Why the sandbox stopped the chunk, if it did.
enum class Stop { kNone, kMemory, kAllocated, kInstructions, kTime };

// Accounting shared by the allocator and the count hook; reached from both
// through the state's allocator user data.
struct Sandbox {
  uint64_t live = 0;
  uint64_t memory_cap = 0;
  uint64_t allocated = 0;
  uint64_t allocated_cap = 0;
  uint64_t instructions_left = 0;
  Clock::time_point deadline;
  unsigned allocs = 0;
  Stop stop = Stop::kNone;
};

uint64_t Budget(uint64_t base, uint64_t per_byte, uint64_t size) {
  // Saturates instead of wrapping for absurd sizes.
  if (per_byte != 0 && size > (UINT64_MAX - base) / per_byte) {
    return UINT64_MAX;
  }
  return base + per_byte * size;
}

const char* StopText(Stop stop) {
  switch (stop) {
    case Stop::kMemory:
      return "not enough memory";
    case Stop::kAllocated:
      return "allocation limit exceeded";
    case Stop::kInstructions:
      return "instruction limit exceeded";
    case Stop::kTime:
      return "time limit exceeded";
    case Stop::kNone:
      break;
  }
  return "";
}

// lua_Alloc with a cap on live bytes, a budget on bytes allocated in total
// and a look at the deadline. Refusing an allocation makes Lua raise its
// memory error; once the sandbox has stopped, every further growth is
// refused so the chunk cannot go on. Frees always succeed. Never throws.
void* SandboxAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* s = static_cast<Sandbox*>(ud);
  if (nsize == 0) {
    std::free(ptr);
    s->live -= osize;
    return nullptr;
  }
  if (nsize > osize) {
    if (s->stop != Stop::kNone) return nullptr;
    if (s->live - osize + nsize > s->memory_cap) {
      s->stop = Stop::kMemory;
      return nullptr;
    }
    s->allocated += nsize;
    if (s->allocated > s->allocated_cap) {
      s->stop = Stop::kAllocated;
      return nullptr;
    }
    if (++s->allocs % kClockEveryAllocs == 0 && Clock::now() > s->deadline) {
      s->stop = Stop::kTime;
      return nullptr;
    }
  }
  void* p = std::realloc(ptr, nsize);
  if (p == nullptr) return nullptr;
  s->live = s->live - osize + nsize;
  return p;
}

// Count hook: charges the instructions run since the last call and stops
// the chunk when the budget or the deadline is spent. Holds no C++ object,
// since lua_error leaves it by longjmp.
void SandboxHook(lua_State* L, lua_Debug*) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  auto* s = static_cast<Sandbox*>(ud);
  if (s->stop == Stop::kNone) {
    if (s->instructions_left <= static_cast<uint64_t>(kHookInterval)) {
      s->stop = Stop::kInstructions;
    } else {
      s->instructions_left -= kHookInterval;
      if (Clock::now() > s->deadline) s->stop = Stop::kTime;
    }
  }
  if (s->stop != Stop::kNone) {
    // The text is replaced by StopText; pushing it may itself fail, which
    // raises a memory error just as well.
    lua_pushstring(L, StopText(s->stop));
    lua_error(L);
  }
}

// Protected step after the run: collects the garbage of loading (the
// chunk's code and constants, about a quarter of the interpreter's memory
// for a data file) so that the Value tree can reuse it, grows the stack
// for the conversion and parks FraymarkDB in the registry. All of these
// may allocate, so may raise.
struct Prepare {
  int stack_slots = 0;
  bool is_table = false;
};

int PrepareConversion(lua_State* L) {
  auto* p = static_cast<Prepare*>(lua_touserdata(L, 1));
  lua_gc(L, LUA_GCCOLLECT, 0);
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

bool IsPositionalKey(lua_State* L, int idx, double* key) {
  if (lua_type(L, idx) != LUA_TNUMBER) return false;
  double d = lua_tonumber(L, idx);
  if (!(d >= 1.0 && d <= kMaxPositionalKey) || d != std::floor(d)) {
    return false;
  }
  *key = d;
  return true;
}

Value NumberValue(double d) {
  if (d == std::trunc(d) && std::fabs(d) < 1e15) {
    return Value::Int(static_cast<int64_t>(d));  // -0 becomes 0
  }
  return Value::Float(d);
}

// Rough bytes that the Value tree spends per item, to charge the budget
// before anything is allocated.
constexpr uint64_t kContainerCost = 64;
constexpr uint64_t kSlotCost = sizeof(Value);
constexpr uint64_t kEntryCost = sizeof(Value) + sizeof(std::string) + 32;

// Converts Lua values into Values with the table rule, using only calls
// that neither allocate in the interpreter nor raise errors. The stack must
// have room for two slots per level of nesting.
class Converter {
 public:
  enum class Failure { kNone, kCycle, kDepth, kSize };

  Converter(lua_State* L, int max_depth, uint64_t budget)
      : L_(L), max_depth_(max_depth), budget_(budget) {}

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
        *out = NumberValue(lua_tonumber(L_, -1));
        return true;
      case LUA_TSTRING: {
        size_t len = 0;
        const char* s = lua_tolstring(L_, -1, &len);
        if (!Charge(len)) return false;
        *out = Value::String(std::string(s, len));
        return true;
      }
      case LUA_TTABLE:
        return ConvertTable(depth, out);
      default:  // nil, functions and every other kind
        *out = Value();
        return true;
    }
  }

  // Converts the table on top of the stack, FraymarkDB, as a map; when it
  // is a list, sets *is_list and converts nothing more.
  bool ConvertTopLevel(bool* is_list, MapPtr* out) {
    const void* self = lua_topointer(L_, -1);
    if (!Enter(1, self)) return false;
    int64_t n = 0;
    bool ok = ScanTable(1, &n, out);
    Leave();
    *is_list = ok && n > 0;
    return ok;
  }

 private:
  // Tables on the path from FraymarkDB to the one being converted: a table
  // met again on its own path contains itself. The first levels are
  // searched in order, deeper ones through a set.
  static constexpr size_t kScannedLevels = 32;

  bool Charge(uint64_t bytes) {
    if (bytes > budget_) {
      failure_ = Failure::kSize;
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
    MapPtr map;
    bool ok = ScanTable(depth, &n, &map);
    if (ok && n > 0) {
      ListPtr list;
      ok = ConvertList(lua_gettop(L_), n, depth, &list);
      if (ok) *out = Value::List(std::move(list));
    } else if (ok) {
      *out = Value::Map(std::move(map));
    }
    Leave();
    return ok;
  }

  // One pass over the table on top of the stack: sets *n to its largest
  // positional key and, while none has been seen, converts its string-keyed
  // entries into *map. When the table turns out to be a list, the map is
  // dropped along with any failure met while making it (it may come from
  // an entry the list rule drops) and the budget it spent is given back.
  bool ScanTable(int depth, int64_t* n, MapPtr* map) {
    const int t = lua_gettop(L_);
    const uint64_t budget_before = budget_;
    bool failed = !Charge(kContainerCost);
    auto m = std::make_shared<ValueMap>();
    double largest = 0;
    lua_pushnil(L_);
    while (lua_next(L_, t) != 0) {
      double k = 0;
      if (IsPositionalKey(L_, -2, &k)) {
        if (k > largest) largest = k;
      } else if (largest == 0 && !failed && lua_type(L_, -2) == LUA_TSTRING) {
        size_t len = 0;
        const char* key = lua_tolstring(L_, -2, &len);
        Value v;
        if (Charge(kEntryCost + len) && Convert(depth + 1, &v)) {
          m->try_emplace(std::string(key, len), std::move(v));
        } else {
          failed = true;
        }
      }
      lua_pop(L_, 1);
    }
    *n = static_cast<int64_t>(largest);
    if (*n > 0) {
      failure_ = Failure::kNone;
      budget_ = budget_before;
      return true;
    }
    if (failed) return false;
    *map = std::move(m);
    return true;
  }

  bool ConvertList(int t, int64_t n, int depth, ListPtr* out) {
    if (!Charge(kContainerCost + static_cast<uint64_t>(n) * kSlotCost)) {
      return false;
    }
    auto list = std::make_shared<ValueList>(static_cast<size_t>(n));
    for (int64_t i = 1; i <= n; ++i) {
      lua_rawgeti(L_, t, static_cast<int>(i));
      bool ok = Convert(depth + 1, &(*list)[static_cast<size_t>(i - 1)]);
      lua_pop(L_, 1);
      if (!ok) return false;
    }
    *out = std::move(list);
    return true;
  }

  lua_State* L_;
  int max_depth_;
  uint64_t budget_;
  Failure failure_ = Failure::kNone;
  std::vector<const void*> path_;
  std::unordered_set<const void*> deep_;
};

// Closes the interpreter on every way out.
struct StateCloser {
  void operator()(lua_State* L) const { lua_close(L); }
};

// The reader without its exception boundary. C++ exceptions can only come
// from code that runs outside the interpreter's calls (the allocator and
// the hook never throw), so none crosses a Lua frame.
Result<MapPtr> Parse(const std::string& path, const ReaderLimits& limits) {
  const std::string executing = "executing " + path;
  Result<std::string> read = sys::ReadFile(path);
  if (!read) return Fail(Error::Wrap(executing, std::move(read.error())));
  std::string source = std::move(*read);
  const uint64_t size = source.size();

  Sandbox sandbox;
  sandbox.memory_cap = Budget(limits.memory_base, limits.memory_per_byte, size);
  sandbox.allocated_cap =
      Budget(limits.allocated_base, limits.allocated_per_byte, size);
  sandbox.instructions_left =
      Budget(limits.instructions_base, limits.instructions_per_byte, size);
  const uint64_t millis =
      Budget(limits.milliseconds_base, limits.milliseconds_per_mib, size >> 20);
  sandbox.deadline =
      Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(
                         std::min<uint64_t>(millis, uint64_t{1} << 40)));

  // No library is opened: the chunk sees an empty global table.
  std::unique_ptr<lua_State, StateCloser> state(
      lua_newstate(SandboxAlloc, &sandbox));
  if (state == nullptr) return Fail(executing + ": not enough memory");
  lua_State* L = state.get();

  auto run_error = [&]() {
    std::string cause = sandbox.stop != Stop::kNone
                            ? std::string(StopText(sandbox.stop))
                            : TopErrorText(L);
    return Fail(Error::Wrap(executing, Error(cause)));
  };

  // Like the standard file loader: a first line starting with '#' is
  // skipped, its line break kept so that line numbers stay right.
  size_t start = 0;
  if (!source.empty() && source[0] == '#') {
    start = source.find('\n');
    if (start == std::string::npos) start = source.size();
  }
  // Precompiled chunks are refused: Lua 5.1 does not verify bytecode, so a
  // crafted one could break the interpreter. Source text never starts with
  // this byte. Like the standard loader, look after the skipped line.
  const size_t body = start == 0 ? 0 : start + 1;
  if (body < source.size() && source[body] == LUA_SIGNATURE[0]) {
    return Fail(
        Error::Wrap(executing, Error("attempt to load a binary chunk")));
  }
  const std::string chunkname = "@" + path;
  int rc = luaL_loadbuffer(L, source.data() + start, source.size() - start,
                           chunkname.c_str());
  std::string().swap(source);  // the interpreter keeps no pointer into it
  if (rc != 0) return run_error();

  lua_sethook(L, SandboxHook, LUA_MASKCOUNT, kHookInterval);
  rc = lua_pcall(L, 0, 0, 0);
  lua_sethook(L, nullptr, 0, 0);
  if (rc != 0) return run_error();

  // Two stack slots per level (key and value) and some room.
  const int max_depth = std::max(1, std::min(limits.max_depth, 3000));
  Prepare prepare;
  prepare.stack_slots = 2 * max_depth + 16;
  if (lua_cpcall(L, PrepareConversion, &prepare) != 0) return run_error();
  if (!prepare.is_table) {
    return Fail(path + ": FraymarkDB global not found");
  }
  // The stack is already large enough, so this only raises the limit of
  // the current level and cannot allocate.
  if (!lua_checkstack(L, prepare.stack_slots)) {
    return Fail(Error::Wrap(executing, Error("stack overflow")));
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, kRegistrySlot);

  Converter converter(
      L, max_depth, Budget(limits.convert_base, limits.convert_per_byte, size));
  bool is_list = false;
  MapPtr db;
  if (!converter.ConvertTopLevel(&is_list, &db)) {
    switch (converter.failure()) {
      case Converter::Failure::kCycle:
        return Fail(path +
                    ": FraymarkDB contains a table that contains itself");
      case Converter::Failure::kDepth:
        return Fail(path + ": FraymarkDB is nested more than " +
                    std::to_string(max_depth) + " levels deep");
      case Converter::Failure::kSize:
      case Converter::Failure::kNone:
        break;
    }
    return Fail(path + ": FraymarkDB is too large to convert");
  }
  if (is_list) return Fail(path + ": FraymarkDB is not a table");
  return db;
}

}  // namespace

Result<MapPtr> ParseSavedVariables(const std::string& path) {
  return ParseSavedVariables(path, ReaderLimits());
}

Result<MapPtr> ParseSavedVariables(const std::string& path,
                                   const ReaderLimits& limits) {
  try {
    return Parse(path, limits);
  } catch (const std::bad_alloc&) {
    return Fail("executing " + path + ": not enough memory");
  } catch (const std::exception& e) {
    return Fail("executing " + path + ": " + e.what());
  }
}

std::vector<Match> ExtractMatches(const MapPtr& db) {
  std::vector<Match> matches;
  if (db == nullptr) return matches;
  auto it = db->find("matches");
  if (it == db->end() || it->second.kind() != Value::Kind::kList) {
    return matches;
  }
  for (const Value& element : it->second.as_list()) {
    if (element.kind() != Value::Kind::kMap) continue;
    const ValueMap& m = element.as_map();
    auto id = m.find("matchId");
    if (id == m.end() || id->second.kind() != Value::Kind::kString ||
        id->second.as_string().empty()) {
      continue;
    }
    matches.push_back(Match{id->second.as_string(), element.map_ptr()});
  }
  return matches;
}

}  // namespace fraymark
