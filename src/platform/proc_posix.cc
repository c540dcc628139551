// POSIX child processes: fork and exec, SIGKILL, waitpid.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/proc.h"

namespace fraymark::sys {
namespace {

std::unexpected<Error> ErrnoFail(const std::string& op, int err) {
  return Fail(op + ": " + std::strerror(err));
}

}  // namespace

Result<ChildProcess> StartProcess(const std::string& exe,
                                  const std::vector<std::string>& args) {
  // Everything the child needs is prepared before fork: between fork and
  // exec only async-signal-safe calls are made.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devnull < 0) return ErrnoFail("open /dev/null", errno);
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(devnull);
    return ErrnoFail("fork", err);
  }
  if (pid == 0) {
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execvp(exe.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(devnull);
  return ChildProcess{static_cast<intptr_t>(pid)};
}

Status KillProcess(ChildProcess* child) {
  if (::kill(static_cast<pid_t>(child->id), SIGKILL) != 0 && errno != ESRCH) {
    return ErrnoFail("kill", errno);
  }
  if (auto code = WaitProcess(child); !code) return Fail(code.error());
  return {};
}

Result<int> WaitProcess(ChildProcess* child) {
  int status = 0;
  for (;;) {
    if (::waitpid(static_cast<pid_t>(child->id), &status, 0) >= 0) break;
    if (errno != EINTR) return ErrnoFail("waitpid", errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

Result<int> RunWithTimeLimit(const std::string& exe,
                             const std::vector<std::string>& args,
                             std::chrono::milliseconds limit) {
  auto child = StartProcess(exe, args);
  if (!child) return Fail(child.error());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done =
        ::waitpid(static_cast<pid_t>(child->id), &status, WNOHANG);
    if (done < 0 && errno != EINTR) return ErrnoFail("waitpid", errno);
    if (done > 0) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      (void)KillProcess(&*child);
      return Fail(exe + " did not end within " + std::to_string(limit.count()) +
                  " ms");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Status SetEnv(const std::string& name,
              const std::optional<std::string>& value) {
  int rc = value ? ::setenv(name.c_str(), value->c_str(), 1)
                 : ::unsetenv(name.c_str());
  if (rc != 0) return ErrnoFail("setenv " + name, errno);
  return {};
}

}  // namespace fraymark::sys
