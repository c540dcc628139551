// Child processes: the program runs a system tool with a time limit
// (systemctl, for start at login), and tests start copies of the test
// program and kill them at a random moment. SetEnv, this process's
// environment, serves the tests alone. Call from one thread at a time.
#ifndef FRAYMARK_PLATFORM_PROC_H_
#define FRAYMARK_PLATFORM_PROC_H_

#include <chrono>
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
// this process's environment, and standard output and error discarded. On
// POSIX systems an `exe` without a "/" is looked for on $PATH.
Result<ChildProcess> StartProcess(const std::string& exe,
                                  const std::vector<std::string>& args);

// Ends the child at once, without giving it a chance to clean up (SIGKILL,
// TerminateProcess), and waits until it is gone.
Status KillProcess(ChildProcess* child);

// Waits for the child to end; gives its exit code (128 + the signal number
// when a signal ended it).
Result<int> WaitProcess(ChildProcess* child);

// Runs `exe` as StartProcess does and waits at most `limit` for it to end;
// one that runs longer is ended (KillProcess). Gives its exit code, or the
// error "x did not end within N ms".
Result<int> RunWithTimeLimit(const std::string& exe,
                             const std::vector<std::string>& args,
                             std::chrono::milliseconds limit);

// Sets an environment variable of this process, or removes it for nullopt.
Status SetEnv(const std::string& name, const std::optional<std::string>& value);

}  // namespace fraymark::sys

#endif  // FRAYMARK_PLATFORM_PROC_H_
