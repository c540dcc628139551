// Start at login on Linux: a systemd user service where systemd runs the
// system, else an XDG autostart entry.
#include "window/autostart_xdg.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/filename.h"
#include "net/proxy.h"
#include "platform/appdir.h"
#include "platform/sys.h"
#include "text/path.h"
#include "text/quote.h"
#include "window/autostart.h"
#include "window/startentry.h"

extern char** environ;

namespace fraymark {
namespace {

// The three places below the configuration folder.
struct LoginFiles {
  std::string desktop_entry;  // autostart/FraymarkUploader.desktop
  std::string unit;           // systemd/user/fraymark-uploader.service
  std::string link;           // systemd/user/default.target.wants/...
};

Result<LoginFiles> Files() {
  auto dir = sys::ConfigDir();
  if (!dir) return Fail(dir.error());
  const std::string user = JoinPath({*dir, kUserUnitFolder}, PathStyle::kPosix);
  return LoginFiles{
      JoinPath({*dir, kAutostartFolderName, kAutostartEntryName},
               PathStyle::kPosix),
      JoinPath({user, kUserServiceName}, PathStyle::kPosix),
      JoinPath({user, kWantsFolderName, kUserServiceName}, PathStyle::kPosix)};
}

Status RemoveIfThere(const std::string& path) {
  auto removed = sys::RemoveFile(path);
  if (!removed && !removed.error().IsNotFound()) return removed;
  return {};
}

// Writes `text` over `path`, making its folder first. The temporary name
// ends in neither .desktop nor .service, so it is never taken for an entry.
Status WriteAside(const std::string& path, const std::string& text,
                  sys::FileAccess access) {
  if (auto made = sys::MakeDirs(DirName(path, PathStyle::kPosix)); !made) {
    return made;
  }
  return sys::WriteFileAtomically(path, text, access);
}

// Points the link `link` at `target`, replacing whatever is there, as
// `systemctl enable` makes it.
Status LinkAside(const std::string& link, const std::string& target) {
  if (auto made = sys::MakeDirs(DirName(link, PathStyle::kPosix)); !made) {
    return made;
  }
  const std::string tmp = TempPathFor(link);
  (void)::unlink(tmp.c_str());
  if (::symlink(target.c_str(), tmp.c_str()) != 0) {
    return Fail("symlink " + tmp + ": " + std::strerror(errno));
  }
  if (auto replaced = sys::ReplaceFile(tmp, link); !replaced) {
    (void)::unlink(tmp.c_str());
    return replaced;
  }
  return {};
}

// Whether something (a link, even a dangling one) is at `path`.
bool Present(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The variables that the service takes along: those the upload client
// reads for its proxy, and the XDG base folders and Wine prefix by which
// the program finds its state, its log and the game.
std::vector<std::pair<std::string, std::string>> ServiceEnvironment() {
  std::vector<std::pair<std::string, std::string>> env;
  auto take = [&env](const char* name) {
    auto value = sys::GetEnv(name);
    if (value && !value->empty()) env.emplace_back(name, *value);
  };
  for (const char* name : http::kProxyVariableNames) take(name);
  for (const char* name :
       {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "WINEPREFIX"}) {
    take(name);
  }
  return env;
}

// Asks the user's service manager, where one runs, to read the units
// again, so that the change counts at once. Its answer does not matter:
// the link alone enables the service at the next login.
void ReloadUserManager() {
  auto runtime = sys::GetEnv("XDG_RUNTIME_DIR");
  if (!runtime || !Present(*runtime + "/systemd/private")) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char arg0[] = "systemctl";
  char arg1[] = "--user";
  char arg2[] = "daemon-reload";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, "systemctl", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return;
  // A manager that does not answer within 5 s is left to it; the window
  // does not wait longer.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      (void)::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool XdgEntryStarts(const LoginFiles& files, const std::string& exe) {
  auto text = sys::ReadFileAtMost(files.desktop_entry, kStartEntryMaxBytes);
  return text && DesktopEntryStarts(*text, exe);
}

bool ServiceStarts(const LoginFiles& files, const std::string& exe) {
  auto text = sys::ReadFileAtMost(files.unit, kStartEntryMaxBytes);
  return text && SystemdUnitStarts(*text, exe) && Present(files.link);
}

}  // namespace

const char* AutoStartLabel() { return "Start at login (runs in background)"; }

LoginForm SystemLoginForm() {
  struct stat st;
  return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode)
             ? LoginForm::kSystemdService
             : LoginForm::kXdgEntry;
}

Result<std::string> autoStartTarget() {
  auto exe = sys::ExecutablePath();
  if (!exe) return Fail(exe.error());
  return SystemLoginForm() == LoginForm::kSystemdService
             ? SystemdExecStart(*exe)
             : DesktopExec(*exe);
}

bool IsAutoStartEnabledAs(LoginForm form, const std::string& exe) {
  auto files = Files();
  if (!files) return false;
  if (XdgEntryStarts(*files, exe)) return true;
  return form == LoginForm::kSystemdService && ServiceStarts(*files, exe);
}

Status SetAutoStartAs(LoginForm form, const std::string& exe, bool enabled) {
  auto files = Files();
  if (!files) return Fail(files.error());
  const bool service = enabled && form == LoginForm::kSystemdService;
  const bool entry = enabled && form == LoginForm::kXdgEntry;
  const bool had_service = Present(files->unit) || Present(files->link);
  if (service) {
    // systemd refuses a service whose program path holds a control
    // character, without a word to the player: say so instead of ticking
    // a box that would start nothing.
    if (std::any_of(exe.begin(), exe.end(), [](char c) {
          return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        })) {
      return Fail(
          "systemd does not start a program whose path holds a control "
          "character: " +
          GoQuote(exe));
    }
    // The unit may carry a proxy's password: only its owner reads it.
    if (auto st = WriteAside(
            files->unit,
            SystemdUnitText(SystemdExecStart(exe), ServiceEnvironment()),
            sys::FileAccess::kOwnerOnly);
        !st) {
      return st;
    }
    if (auto st = LinkAside(files->link, files->unit); !st) return st;
  } else {
    if (auto st = RemoveIfThere(files->link); !st) return st;
    if (auto st = RemoveIfThere(files->unit); !st) return st;
  }
  if (entry) {
    if (auto st =
            WriteAside(files->desktop_entry, DesktopEntryText(DesktopExec(exe)),
                       sys::FileAccess::kShared);
        !st) {
      return st;
    }
  } else if (auto st = RemoveIfThere(files->desktop_entry); !st) {
    return st;
  }
  if (service || had_service) ReloadUserManager();
  return {};
}

bool IsAutoStartEnabled() {
  auto exe = sys::ExecutablePath();
  return exe && IsAutoStartEnabledAs(SystemLoginForm(), *exe);
}

Status SetAutoStart(bool enabled) {
  auto exe = sys::ExecutablePath();
  if (!exe) {
    if (enabled) return Fail(exe.error());
    // Removing needs no path: both forms go by their fixed names.
    return SetAutoStartAs(SystemLoginForm(), "", false);
  }
  return SetAutoStartAs(SystemLoginForm(), *exe, enabled);
}

}  // namespace fraymark
