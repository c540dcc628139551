// Small helpers over the Windows registry: a key that is closed on every
// way out of the function that opened it, and reading a string value.
// Windows builds only; any thread.
#ifndef FRAYMARK_PLATFORM_REGISTRY_WIN_H_
#define FRAYMARK_PLATFORM_REGISTRY_WIN_H_

#include <windows.h>

#include <optional>
#include <string>

namespace fraymark::win {

// An open registry key, closed when it goes.
class RegKey {
 public:
  RegKey() = default;
  ~RegKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The text of a REG_SZ or REG_EXPAND_SZ value up to its first NUL,
// unexpanded; nullopt when the value is missing, of another type or
// unreadable.
std::optional<std::wstring> ReadRegString(HKEY key, const wchar_t* name);

}  // namespace fraymark::win

#endif  // FRAYMARK_PLATFORM_REGISTRY_WIN_H_
