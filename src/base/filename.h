// Every name the program gives its own files and folders, and the names of
// the add-on's file and of the game's folders that lead to it from the game
// folder. A name on disk is made here and nowhere else, so that renaming
// one, or finding what the program leaves behind, takes one look. (Where
// the game itself may be installed, and the launchers' records that say so,
// are discovery's: gamedirs and launchers. The window modules' file names
// are the build's.) The folders that hold them come from the system
// (platform/appdir.h) and are joined to these names by their users. Plain
// constants and pure functions: any thread.
#ifndef FRAYMARK_BASE_FILENAME_H_
#define FRAYMARK_BASE_FILENAME_H_

#include <string>
#include <string_view>

namespace fraymark {

// The program's folder in the configuration folder (the state) and in the
// local state folder (the log).
inline constexpr char kProgramFolderName[] = "FraymarkUploader";

// In the state folder: the upload state, the lock on which the passes of
// every copy take turns, and the configuration an installed program's user
// keeps.
inline constexpr char kStateFileName[] = "state.json";
inline constexpr char kSyncLockName[] = "sync.lock";
// Also looked for beside the executable and in the working folder.
inline constexpr char kConfigFileName[] = "config.json";

// In the log folder: the log, and the lock that orders its rotation between
// processes.
inline constexpr char kLogFileName[] = "uploader.log";
inline constexpr char kLogLockName[] = "uploader.lock";

// The name the log file's older copy takes at rotation: ".1" before the
// log file's ".log" ("uploader.log" -> "uploader.1.log"), or after the
// whole name when it has no ".log".
inline std::string OlderLogName(std::string_view log_name) {
  std::string base(log_name);
  if (base.ends_with(".log")) base.resize(base.size() - 4);
  return base + ".1.log";
}

// Where a file is written before it is renamed over `path`. The name ends
// in none of the endings the program or the session looks for (".json",
// ".desktop", ".service"), so a leftover is never taken for the file.
inline std::string TempPathFor(std::string_view path) {
  return std::string(path) + ".tmp";
}

// The add-on's file, and the folders of the game that lead to it:
// <game>[/_retail_]/WTF/Account/<account>/SavedVariables/Fraymark.lua.
inline constexpr char kRetailFolderName[] = "_retail_";
inline constexpr char kWtfFolderName[] = "WTF";
inline constexpr char kAccountFolderName[] = "Account";
inline constexpr char kSavedVariablesFolderName[] = "SavedVariables";
inline constexpr char kSavedVariablesFileName[] = "Fraymark.lua";

// Start at login. Linux: the XDG autostart entry in <config>/autostart; the
// systemd user service in <config>/systemd/user, enabled by a link of the
// same name in its default.target.wants. Windows: the value of the
// current user's Run key.
inline constexpr char kAutostartFolderName[] = "autostart";
inline constexpr char kAutostartEntryName[] = "FraymarkUploader.desktop";
inline constexpr char kUserUnitFolder[] = "systemd/user";
inline constexpr char kUserServiceName[] = "fraymark-uploader.service";
inline constexpr char kWantsFolderName[] = "default.target.wants";
inline constexpr wchar_t kRunValueName[] = L"FraymarkUploader";

// The name of the launcher that the Linux packages install
// (fraymark-uploader.desktop, without its ending): the window names it, so
// that desktops match the window to the launcher and its icon.
inline constexpr char kDesktopFileId[] = "fraymark-uploader";

}  // namespace fraymark

#endif  // FRAYMARK_BASE_FILENAME_H_
