// Ticks or unticks "Start at login" for the program EXE through the same
// code as the window's check box, in the form that this system uses, for
// tests where no window can be opened (a booted systemd root):
//
//   fraymark_autostart_driver on|off|state EXE
//
// Prints the box's state afterwards and the form; exit status 1 with the
// error text that the window's message box would show.
#include <cstdio>
#include <cstring>
#include <string>

#include "window/autostart_xdg.h"

int main(int argc, char** argv) {
  using fraymark::LoginForm;
  if (argc != 3 ||
      (std::strcmp(argv[1], "on") != 0 && std::strcmp(argv[1], "off") != 0 &&
       std::strcmp(argv[1], "state") != 0)) {
    std::fprintf(stderr, "usage: %s on|off|state EXE\n", argv[0]);
    return 2;
  }
  const std::string exe = argv[2];
  const LoginForm form = fraymark::SystemLoginForm();
  if (std::strcmp(argv[1], "state") != 0) {
    auto set =
        fraymark::SetAutoStartAs(form, exe, std::strcmp(argv[1], "on") == 0);
    if (!set) {
      std::fprintf(stderr, "Could not update the startup setting:\n%s\n",
                   set.error().message().c_str());
      return 1;
    }
  }
  std::printf("%s (%s)\n",
              fraymark::IsAutoStartEnabledAs(form, exe) ? "on" : "off",
              form == LoginForm::kSystemdService ? "systemd user service"
                                                 : "XDG autostart entry");
  return 0;
}
