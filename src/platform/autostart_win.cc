// Start at login on Windows: the REG_SZ value "FraymarkUploader" in the
// current user's Run key, holding "<this executable>" -watch.
#include <windows.h>

#include <optional>
#include <string>

#include "platform/autostart.h"
#include "platform/sys.h"
#include "platform/wintext_win.h"
#include "startentry.h"

namespace fraymark {
namespace {

constexpr wchar_t kRunKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"FraymarkUploader";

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

// The text of a REG_SZ or REG_EXPAND_SZ value up to its first NUL,
// unexpanded; nullopt when the value is missing, of another type or
// unreadable.
std::optional<std::wstring> ReadString(HKEY key, const wchar_t* name) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    LONG rc = RegQueryValueExW(key, name, nullptr, &type,
                               reinterpret_cast<BYTE*>(buf.data()), &got);
    if (rc == ERROR_MORE_DATA) continue;  // the value grew meanwhile
    if (rc != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    buf.resize(got / sizeof(wchar_t));
    if (size_t nul = buf.find(L'\0'); nul != std::wstring::npos) {
      buf.resize(nul);
    }
    return buf;
  }
  return std::nullopt;
}

}  // namespace

const char* AutoStartLabel() {
  return "Start with Windows (runs in background)";
}

Result<std::string> autoStartTarget() {
  auto exe = sys::ExecutablePath();
  if (!exe) return Fail(exe.error());
  return QuotedStartCommand(*exe);
}

bool IsAutoStartEnabled() {
  Key key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE,
                    key.out()) != ERROR_SUCCESS) {
    return false;
  }
  auto stored = ReadString(key.get(), kValueName);
  if (!stored) return false;
  auto target = autoStartTarget();
  if (!target) return false;
  return SameStartCommand(win::Narrow(*stored), *target);
}

Status SetAutoStart(bool enabled) {
  Key key;
  LONG rc = RegCreateKeyExW(
      HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
      KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.out(), nullptr);
  if (rc != ERROR_SUCCESS) return Fail(win::ErrorText(rc));
  if (enabled) {
    auto target = autoStartTarget();
    if (!target) return Fail(target.error());
    const std::wstring data = win::Widen(*target);
    rc =
        RegSetValueExW(key.get(), kValueName, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  } else {
    rc = RegDeleteValueW(key.get(), kValueName);
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  if (rc != ERROR_SUCCESS) return Fail(win::ErrorText(rc));
  return {};
}

}  // namespace fraymark
