#include "platform/wintext_win.h"

#include <windows.h>

namespace fraymark::win {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                              static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(),
                              static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
}

std::string MessageText(unsigned long code, void* module) {
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
  std::string text;
  for (const bool from_module : {true, false}) {
    if (from_module && module == nullptr) continue;
    for (const DWORD language :
         {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
      wchar_t* buf = nullptr;
      const DWORD n =
          FormatMessageW(flags | (from_module ? FORMAT_MESSAGE_FROM_HMODULE
                                              : FORMAT_MESSAGE_FROM_SYSTEM),
                         from_module ? module : nullptr, code, language,
                         reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
      if (n > 0 && buf != nullptr) text = Narrow(std::wstring_view(buf, n));
      if (buf != nullptr) LocalFree(buf);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r' ||
                               text.back() == ' ')) {
        text.pop_back();
      }
      if (!text.empty()) return text;
    }
  }
  return text;
}

std::string ErrorText(unsigned long code) {
  std::string text = MessageText(code);
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

}  // namespace fraymark::win
