// Windows child processes: CreateProcessW, TerminateProcess and waiting on
// the process handle.
#include <windows.h>

#include "platform/proc.h"
#include "platform/wintext_win.h"

namespace fraymark::sys {
namespace {

std::unexpected<Error> LastErrorFail(const std::string& op) {
  return Fail(op + ": " + win::ErrorText(GetLastError()));
}

// One argument quoted so that the C runtime's command-line parser gives it
// back unchanged.
std::wstring QuoteArg(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return arg;
  }
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(arg[i]);
  }
  out.push_back(L'"');
  return out;
}

}  // namespace

Result<ChildProcess> StartProcess(const std::string& exe,
                                  const std::vector<std::string>& args) {
  std::wstring wexe = win::Widen(exe);
  std::wstring cmd = QuoteArg(wexe);
  for (const std::string& a : args) cmd += L" " + QuoteArg(win::Widen(a));

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return LastErrorFail("open NUL");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = nul;
  si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(wexe.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  DWORD err = GetLastError();
  CloseHandle(nul);
  if (!ok) return Fail("start " + exe + ": " + win::ErrorText(err));
  CloseHandle(pi.hThread);
  return ChildProcess{reinterpret_cast<intptr_t>(pi.hProcess)};
}

Status KillProcess(ChildProcess* child) {
  // Fails when the child has already ended; waiting then ends at once.
  TerminateProcess(reinterpret_cast<HANDLE>(child->id), 1);
  if (auto code = WaitProcess(child); !code) return Fail(code.error());
  return {};
}

Result<int> WaitProcess(ChildProcess* child) {
  HANDLE h = reinterpret_cast<HANDLE>(child->id);
  if (WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) {
    return LastErrorFail("wait");
  }
  DWORD code = 0;
  BOOL ok = GetExitCodeProcess(h, &code);
  CloseHandle(h);
  child->id = 0;
  if (!ok) return LastErrorFail("exit code");
  return static_cast<int>(code);
}

Result<int> RunWithTimeLimit(const std::string& exe,
                             const std::vector<std::string>& args,
                             std::chrono::milliseconds limit) {
  auto child = StartProcess(exe, args);
  if (!child) return Fail(child.error());
  HANDLE h = reinterpret_cast<HANDLE>(child->id);
  if (WaitForSingleObject(h, static_cast<DWORD>(limit.count())) ==
      WAIT_TIMEOUT) {
    (void)KillProcess(&*child);
    return Fail(exe + " did not end within " + std::to_string(limit.count()) +
                " ms");
  }
  return WaitProcess(&*child);
}

Status SetEnv(const std::string& name,
              const std::optional<std::string>& value) {
  std::wstring wvalue = value ? win::Widen(*value) : std::wstring();
  if (!SetEnvironmentVariableW(win::Widen(name).c_str(),
                               value ? wvalue.c_str() : nullptr)) {
    // Removing a variable that is not there is fine.
    if (!value && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return {};
    return LastErrorFail("set " + name);
  }
  return {};
}

}  // namespace fraymark::sys
