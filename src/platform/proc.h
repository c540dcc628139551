// Child processes and this process's environment, for tests that start a
// copy of the test program and kill it at a random moment. Not used by the
// program itself. Call from one thread at a time.
#ifndef FRAYMARK_PLATFORM_PROC_H_
#define FRAYMARK_PLATFORM_PROC_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace fraymark::sys {

// A started child process: a process id on POSIX, a process handle on
// Windows.
struct ChildProcess {
  intptr_t id = 0;
};

// Starts `exe` with the arguments `args` (not counting the program name),
// this process's environment, and standard output and error discarded.
Result<ChildProcess> StartProcess(const std::string& exe,
                                  const std::vector<std::string>& args);

// Ends the child at once, without giving it a chance to clean up (SIGKILL,
// TerminateProcess), and waits until it is gone.
Status KillProcess(ChildProcess* child);

// Waits for the child to end; gives its exit code (128 + the signal number
// when a signal ended it).
Result<int> WaitProcess(ChildProcess* child);

// Sets an environment variable of this process, or removes it for nullopt.
Status SetEnv(const std::string& name, const std::optional<std::string>& value);

}  // namespace fraymark::sys

#endif  // FRAYMARK_PLATFORM_PROC_H_
