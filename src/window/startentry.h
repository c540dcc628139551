// The start-up command that start at login registers, and the rules by
// which a stored registration counts as starting this very program: the
// Windows form (a Run value) and the XDG autostart entry of Linux desktops.
// Pure functions; any thread.
#ifndef FRAYMARK_WINDOW_STARTENTRY_H_
#define FRAYMARK_WINDOW_STARTENTRY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fraymark {

// The Windows command: the executable's path in double quotes, a space and
// -watch.
std::string QuotedStartCommand(std::string_view exe);

// Whether a stored Run value starts `target`: both trimmed of white space
// and compared without regard to letter case (Windows paths ignore case).
bool SameStartCommand(std::string_view stored, std::string_view target);

// The Exec value of the autostart entry: the executable's path quoted by
// the Desktop Entry rules ("..." with \" \` \$ \\ escaped, % doubled),
// a space and -watch.
std::string DesktopExec(std::string_view exe);

// The whole autostart entry that runs `exec` at login.
std::string DesktopEntryText(std::string_view exec);

// Splits an Exec value into its arguments by the Desktop Entry quoting
// rules; nullopt for an unterminated quote or a stray escape.
std::optional<std::vector<std::string>> SplitDesktopExec(std::string_view exec);

// The keys of an entry's [Desktop Entry] group that start at login uses.
struct DesktopEntry {
  std::optional<std::string> exec;  // unescaped value
  bool hidden = false;              // Hidden=true: the entry is deleted
};
DesktopEntry ParseDesktopEntry(std::string_view text);

// Whether the entry `text` starts `exe` in watch mode: it is not hidden and
// its Exec, trimmed and unquoted, is exactly `exe` and -watch (Linux paths
// are case-sensitive).
bool DesktopEntryStarts(std::string_view text, std::string_view exe);

}  // namespace fraymark

#endif  // FRAYMARK_WINDOW_STARTENTRY_H_
