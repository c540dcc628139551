// Start at login on Windows: the REG_SZ value "FraymarkUploader" in the
// current user's Run key, holding "<this executable>" -watch.
#include <windows.h>

#include <optional>
#include <string>

#include "base/filename.h"
#include "platform/registry_win.h"
#include "platform/sys.h"
#include "platform/wintext_win.h"
#include "window/autostart.h"
#include "window/startentry.h"

namespace fraymark {
namespace {

constexpr wchar_t kRunKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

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
  win::RegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE,
                    key.out()) != ERROR_SUCCESS) {
    return false;
  }
  auto stored = win::ReadRegString(key.get(), kRunValueName);
  if (!stored) return false;
  auto target = autoStartTarget();
  if (!target) return false;
  return SameStartCommand(win::Narrow(*stored), *target);
}

Status SetAutoStart(bool enabled) {
  win::RegKey key;
  LONG rc = RegCreateKeyExW(
      HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
      KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.out(), nullptr);
  if (rc != ERROR_SUCCESS) return Fail(win::ErrorText(rc));
  if (enabled) {
    auto target = autoStartTarget();
    if (!target) return Fail(target.error());
    const std::wstring data = win::Widen(*target);
    rc =
        RegSetValueExW(key.get(), kRunValueName, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  } else {
    rc = RegDeleteValueW(key.get(), kRunValueName);
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  if (rc != ERROR_SUCCESS) return Fail(win::ErrorText(rc));
  return {};
}

}  // namespace fraymark
