// The sandbox's allocator, count hook and panic function.
#include "reader/luasandbox.h"

extern "C" {
#include <lua.h>
}

#include <cstdlib>
#include <string>

#include "log/logfile.h"
#include "platform/sys.h"
#include "reader/luaconv.h"
#include "text/quote.h"

namespace fraymark {

const char* SandboxStopText(SandboxStop stop) {
  switch (stop) {
    case SandboxStop::kMemory:
      return "not enough memory";
    case SandboxStop::kAllocated:
      return "allocation limit exceeded";
    case SandboxStop::kInstructions:
      return "instruction limit exceeded";
    case SandboxStop::kTime:
      return kTimeLimitExceeded.data();
    case SandboxStop::kNone:
      break;
  }
  return "";
}

namespace {

using Clock = std::chrono::steady_clock;

// The count hook runs after this many VM instructions.
constexpr int kHookInterval = 100;
// The allocator looks at the clock once per this many allocations.
constexpr unsigned kClockEveryAllocs = 16;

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
    if (s->stop != SandboxStop::kNone) return nullptr;
    if (s->live - osize + nsize > s->memory_cap) {
      s->stop = SandboxStop::kMemory;
      return nullptr;
    }
    s->allocated += nsize;
    if (s->allocated > s->allocated_cap) {
      s->stop = SandboxStop::kAllocated;
      return nullptr;
    }
    if (++s->allocs % kClockEveryAllocs == 0 && Clock::now() > s->deadline) {
      s->stop = SandboxStop::kTime;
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
  if (s->stop == SandboxStop::kNone) {
    if (s->instructions_left <= static_cast<uint64_t>(kHookInterval)) {
      s->stop = SandboxStop::kInstructions;
    } else {
      s->instructions_left -= kHookInterval;
      if (Clock::now() > s->deadline) s->stop = SandboxStop::kTime;
    }
  }
  if (s->stop != SandboxStop::kNone) {
    // The reader reports the stop's text in any case; pushing it may itself
    // fail, which raises a memory error just as well.
    lua_pushstring(L, SandboxStopText(s->stop));
    lua_error(L);
  }
}

// The panic function: Lua calls it for an error raised outside any
// protected call, which the reader never makes on purpose. The state can
// not be used after that, and returning would make Lua end the process
// through exit() with no word anywhere: the error goes to the log file and
// standard error, naming the file, and the process ends with status 1.
int SandboxPanic(lua_State* L) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  const auto* s = static_cast<const Sandbox*>(ud);
  std::string cause = "(error object is not a string)";
  if (lua_type(L, -1) == LUA_TSTRING) {
    size_t len = 0;
    const char* text = lua_tolstring(L, -1, &len);
    cause.assign(text, len);
  }
  const std::string line = "error: reading " +
                           (s->path != nullptr ? *s->path : "?") +
                           ": Lua error outside a protected call: " + cause;
  WriteLogFile(line);
  (void)sys::WriteStderr(EscapeControls(line) + "\n");
  std::_Exit(1);
}

}  // namespace

void SandboxCloser::operator()(lua_State* L) const { lua_close(L); }

SandboxState OpenSandbox(Sandbox* sandbox) {
  SandboxState state(lua_newstate(SandboxAlloc, sandbox));
  if (state != nullptr) lua_atpanic(state.get(), SandboxPanic);
  return state;
}

void StartSandboxHook(lua_State* L) {
  lua_sethook(L, SandboxHook, LUA_MASKCOUNT, kHookInterval);
}

void StopSandboxHook(lua_State* L) { lua_sethook(L, nullptr, 0, 0); }

}  // namespace fraymark
