// Start at login on Linux: a systemd user service where systemd runs the
// system, else an XDG autostart entry.
#include "window/autostart_xdg.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/filename.h"
#include "net/proxy.h"
#include "platform/appdir.h"
#include "platform/proc.h"
#include "platform/sys.h"
#include "text/path.h"
#include "text/quote.h"
#include "window/autostart.h"
#include "window/startentry.h"

namespace fraymark {
namespace {

// The three places below the configuration folder.
struct LoginFiles {
  std::string desktop_entry;  // autostart/FraymarkUploader.desktop
  std::string unit;           // systemd/user/fraymark-uploader.service
  std::string link;           // systemd/user/default.target.wants/...
};

Result<LoginFiles> LoginFilePaths() {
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
Status WriteMakingFolder(const std::string& path, const std::string& text,
                         sys::FileAccess access) {
  if (auto made = sys::MakeDirs(DirName(path, PathStyle::kPosix)); !made) {
    return made;
  }
  return sys::WriteFileAtomically(path, text, access);
}

// Points the link `link` at `target`, replacing whatever is there and
// making its folder first, as `systemctl enable` makes it.
Status LinkMakingFolder(const std::string& link, const std::string& target) {
  if (auto made = sys::MakeDirs(DirName(link, PathStyle::kPosix)); !made) {
    return made;
  }
  return sys::ReplaceWithLink(link, target);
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
// the link alone enables the service at the next login. A manager that does
// not answer within 5 s is left to it; the window does not wait longer.
void ReloadUserManager() {
  auto runtime = sys::GetEnv("XDG_RUNTIME_DIR");
  if (!runtime || !sys::PathTaken(*runtime + "/systemd/private")) return;
  (void)sys::RunWithTimeLimit("systemctl", {"--user", "daemon-reload"},
                              std::chrono::seconds(5));
}

bool XdgEntryStarts(const LoginFiles& files, const std::string& exe) {
  auto text = sys::ReadFileAtMost(files.desktop_entry, kStartEntryMaxBytes);
  return text && DesktopEntryStarts(*text, exe);
}

bool ServiceStarts(const LoginFiles& files, const std::string& exe) {
  auto text = sys::ReadFileAtMost(files.unit, kStartEntryMaxBytes);
  return text && SystemdUnitStarts(*text, exe) && sys::PathTaken(files.link);
}

}  // namespace

const char* AutoStartLabel() { return "Start at login (runs in background)"; }

// As sd_booted() tells: systemd runs the system when its runtime folder
// exists.
LoginForm SystemLoginForm() {
  return sys::IsDir("/run/systemd/system") ? LoginForm::kSystemdService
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
  auto files = LoginFilePaths();
  if (!files) return false;
  if (XdgEntryStarts(*files, exe)) return true;
  return form == LoginForm::kSystemdService && ServiceStarts(*files, exe);
}

Status SetAutoStartAs(LoginForm form, const std::string& exe, bool enabled) {
  auto files = LoginFilePaths();
  if (!files) return Fail(files.error());
  const bool service = enabled && form == LoginForm::kSystemdService;
  const bool entry = enabled && form == LoginForm::kXdgEntry;
  const bool had_service =
      sys::PathTaken(files->unit) || sys::PathTaken(files->link);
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
    if (auto st = WriteMakingFolder(
            files->unit,
            SystemdUnitText(SystemdExecStart(exe), ServiceEnvironment()),
            sys::FileAccess::kOwnerOnly);
        !st) {
      return st;
    }
    if (auto st = LinkMakingFolder(files->link, files->unit); !st) return st;
  } else {
    if (auto st = RemoveIfThere(files->link); !st) return st;
    if (auto st = RemoveIfThere(files->unit); !st) return st;
  }
  if (entry) {
    if (auto st = WriteMakingFolder(files->desktop_entry,
                                    DesktopEntryText(DesktopExec(exe)),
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
