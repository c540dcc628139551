// UTF-8 <-> UTF-16 conversion at the boundary of the Windows API, and the
// text of a Windows error code. Windows builds only; any thread.
#ifndef FRAYMARK_PLATFORM_WINTEXT_WIN_H_
#define FRAYMARK_PLATFORM_WINTEXT_WIN_H_

#include <string>
#include <string_view>

namespace fraymark::win {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// The message for a GetLastError() code from the message table of
// `module` (a module handle), else from the system's, in English where it
// is installed, else in the user's language; without the final line break
// ("The system cannot find the file specified."). "" when neither has one.
std::string MessageText(unsigned long code, void* module = nullptr);

// The system's message for a GetLastError() code (MessageText), or
// "Windows error N" when it has none.
std::string ErrorText(unsigned long code);

}  // namespace fraymark::win

#endif  // FRAYMARK_PLATFORM_WINTEXT_WIN_H_
