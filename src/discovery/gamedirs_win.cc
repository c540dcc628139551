// The six usual installation folders of the game on Windows, and the
// folders that its installer recorded in HKEY_LOCAL_MACHINE.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

#include "discovery/gamedirs.h"
#include "discovery/gamerecord.h"
#include "platform/registry_win.h"
#include "platform/wintext_win.h"

namespace fraymark {
namespace {

// The text of a REG_SZ or REG_EXPAND_SZ value (unexpanded) of the key
// `path` below HKEY_LOCAL_MACHINE, up to its first NUL; nullopt when the
// key or the value is missing, of another type or unreadable.
std::optional<std::string> ReadMachineString(std::string_view path,
                                             const wchar_t* name) {
  win::RegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::Widen(path).c_str(), 0,
                    KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  auto text = win::ReadRegString(key.get(), name);
  if (!text) return std::nullopt;
  return win::Narrow(*text);
}

}  // namespace

std::vector<std::string> DefaultGameFolders() {
  return {
      "C:\\Program Files (x86)\\World of Warcraft",
      "C:\\Program Files\\World of Warcraft",
      "C:\\World of Warcraft",
      "D:\\World of Warcraft",
      "D:\\Games\\World of Warcraft",
      "E:\\World of Warcraft",
  };
}

std::vector<std::string> RecordedGameFolders() {
  std::vector<std::string> folders;
  auto add = [&folders](std::optional<std::string> folder) {
    if (folder &&
        std::find(folders.begin(), folders.end(), *folder) == folders.end()) {
      folders.push_back(std::move(*folder));
    }
  };
  if (auto path = ReadMachineString(kGameKey, L"InstallPath")) {
    add(GameFolderFromInstallPath(*path));
  }
  if (auto location = ReadMachineString(kUninstallKey, L"InstallLocation")) {
    add(GameFolderFromInstallLocation(*location));
  }
  return folders;
}

std::vector<std::string> LauncherGameFolders() { return {}; }

}  // namespace fraymark
