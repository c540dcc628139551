// The six usual installation folders of the game on Windows, and the
// folders that its installer recorded in HKEY_LOCAL_MACHINE.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

#include "gamerecord.h"
#include "platform/gamedirs.h"
#include "platform/wintext_win.h"

namespace fraymark {
namespace {

// Closes the key on every way out of the function that opened it.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The text of a REG_SZ or REG_EXPAND_SZ value (unexpanded) of the key
// `path` below HKEY_LOCAL_MACHINE, up to its first NUL; nullopt when the
// key or the value is missing, of another type or unreadable.
std::optional<std::string> ReadMachineString(std::string_view path,
                                             const wchar_t* name) {
  Key key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::Widen(path).c_str(), 0,
                    KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    LONG rc = RegQueryValueExW(key.get(), name, nullptr, &type,
                               reinterpret_cast<BYTE*>(buf.data()), &got);
    if (rc == ERROR_MORE_DATA) continue;  // the value grew meanwhile
    if (rc != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    buf.resize(got / sizeof(wchar_t));
    if (size_t nul = buf.find(L'\0'); nul != std::wstring::npos) {
      buf.resize(nul);
    }
    return win::Narrow(buf);
  }
  return std::nullopt;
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

}  // namespace fraymark
