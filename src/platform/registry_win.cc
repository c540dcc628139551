#include "platform/registry_win.h"

namespace fraymark::win {

std::optional<std::wstring> ReadRegString(HKEY key, const wchar_t* name) {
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

}  // namespace fraymark::win
