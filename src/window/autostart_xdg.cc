// Start at login on Linux desktops: the XDG autostart entry
// FraymarkUploader.desktop under $XDG_CONFIG_HOME/autostart (else
// ~/.config/autostart), whose Exec starts this program with -watch.
#include <string>

#include "platform/appdir.h"
#include "platform/sys.h"
#include "text/path.h"
#include "window/autostart.h"
#include "window/startentry.h"

namespace fraymark {
namespace {

Result<std::string> EntryPath() {
  auto dir = sys::ConfigDir();
  if (!dir) return Fail(dir.error());
  return JoinPath({*dir, "autostart", "FraymarkUploader.desktop"},
                  PathStyle::kPosix);
}

}  // namespace

const char* AutoStartLabel() { return "Start at login (runs in background)"; }

Result<std::string> autoStartTarget() {
  auto exe = sys::ExecutablePath();
  if (!exe) return Fail(exe.error());
  return DesktopExec(*exe);
}

bool IsAutoStartEnabled() {
  auto path = EntryPath();
  if (!path) return false;
  auto text = sys::ReadFile(*path);
  if (!text) return false;
  auto exe = sys::ExecutablePath();
  if (!exe) return false;
  return DesktopEntryStarts(*text, *exe);
}

Status SetAutoStart(bool enabled) {
  auto path = EntryPath();
  if (!path) return Fail(path.error());
  if (!enabled) {
    auto removed = sys::RemoveFile(*path);
    if (!removed && !removed.error().IsNotFound()) return removed;
    return {};
  }
  auto exec = autoStartTarget();
  if (!exec) return Fail(exec.error());
  if (auto made = sys::MakeDirs(DirName(*path, PathStyle::kPosix)); !made) {
    return made;
  }
  // Written aside and renamed over the entry, so that a desktop reading the
  // folder meanwhile sees the old entry or the new one, never a part. The
  // temporary name does not end in .desktop, so it is never taken for one.
  const std::string tmp = *path + ".tmp";
  if (auto written = sys::WriteFileSynced(tmp, DesktopEntryText(*exec));
      !written) {
    (void)sys::RemoveFile(tmp);
    return written;
  }
  if (auto replaced = sys::ReplaceFile(tmp, *path); !replaced) {
    (void)sys::RemoveFile(tmp);
    return replaced;
  }
  return {};
}

}  // namespace fraymark
