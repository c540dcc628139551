// The interpreter that the SavedVariables reader runs a file in: a Lua 5.1
// state without any library, whose allocator holds the chunk to a cap on
// live memory and a budget on bytes allocated in all, whose count hook
// holds it to a budget of instructions, both of which watch a deadline, and
// whose panic function reports an error raised outside any protected call
// instead of letting Lua end the process silently. One state per read,
// used on the thread that reads.
#ifndef FRAYMARK_READER_LUASANDBOX_H_
#define FRAYMARK_READER_LUASANDBOX_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

struct lua_State;

namespace fraymark {

// Why the sandbox stopped the chunk, if it did.
enum class SandboxStop { kNone, kMemory, kAllocated, kInstructions, kTime };

// The error text of a stop: "not enough memory", "allocation limit
// exceeded", "instruction limit exceeded", "time limit exceeded"; "" for
// kNone.
const char* SandboxStopText(SandboxStop stop);

// The budgets of one state and what has been spent of them; the state's
// allocator and hook reach it through the allocator's user data.
struct Sandbox {
  const std::string* path = nullptr;  // the file read, for the panic report
  uint64_t live = 0;
  uint64_t memory_cap = 0;
  uint64_t allocated = 0;
  uint64_t allocated_cap = 0;
  uint64_t instructions_left = 0;
  std::chrono::steady_clock::time_point deadline;
  unsigned allocs = 0;
  SandboxStop stop = SandboxStop::kNone;
};

// Closes the state on every way out.
struct SandboxCloser {
  void operator()(lua_State* L) const;
};
using SandboxState = std::unique_ptr<lua_State, SandboxCloser>;

// A new state whose allocator charges `sandbox` (which must outlive it),
// with the panic function installed; null when even that much memory is
// refused. No library is opened: a chunk sees an empty global table.
SandboxState OpenSandbox(Sandbox* sandbox);

// Starts and stops the count hook (around running the chunk). Once the
// sandbox has stopped, the hook raises its stop's text as the error.
void StartSandboxHook(lua_State* L);
void StopSandboxHook(lua_State* L);

}  // namespace fraymark

#endif  // FRAYMARK_READER_LUASANDBOX_H_
