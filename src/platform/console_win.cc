// Attaches the console of the parent process when standard output is not
// usable, and makes the console output device standard output and error.
#include <windows.h>

#include "platform/console.h"

namespace fraymark {

void ensureConsole() {
  // A usable standard output (redirected to a file or pipe, or a console
  // already) is left as it is.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE &&
      GetFileType(out) != FILE_TYPE_UNKNOWN) {
    return;
  }
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  HANDLE con =
      CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (con == INVALID_HANDLE_VALUE) return;
  SetStdHandle(STD_OUTPUT_HANDLE, con);
  SetStdHandle(STD_ERROR_HANDLE, con);
}

}  // namespace fraymark
