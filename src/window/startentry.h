// The start-up command that start at login registers, and the rules by
// which a stored registration counts as starting this very program: the
// Windows form (a Run value), the XDG autostart entry of Linux desktops and
// the systemd user service of Linux systems that run systemd. Pure
// functions; any thread.
#ifndef FRAYMARK_WINDOW_STARTENTRY_H_
#define FRAYMARK_WINDOW_STARTENTRY_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// The most of an autostart entry or a user service that is read back: what
// the program writes is a few hundred bytes, and anything larger is not
// the program's.
inline constexpr size_t kStartEntryMaxBytes = 64 << 10;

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

// The ExecStart value of the user service: the executable's path as one
// word quoted for systemd ("..." with \\ \" and control characters as
// \xNN escapes, % written %%; systemd expands no variable in the path, so
// $ stays), a space and -watch.
std::string SystemdExecStart(std::string_view exe);

// The whole unit of the user service that runs `exec_start`, with one
// Environment= assignment for each of `env` (name and value, in order),
// wanted by default.target.
std::string SystemdUnitText(
    std::string_view exec_start,
    const std::vector<std::pair<std::string, std::string>>& env);

// Splits a command line of a unit by systemd's rules (%% taken back, and
// $$ in the arguments; quotes, C escapes); nullopt for an unterminated
// quote, an unknown escape, or any other specifier or variable, which would
// make the command depend on more than the unit.
std::optional<std::vector<std::string>> SplitSystemdExec(
    std::string_view value);

// Whether the unit `text` starts `exe` in watch mode: its [Service] group
// has exactly one ExecStart, and that is exactly `exe` and -watch.
bool SystemdUnitStarts(std::string_view text, std::string_view exe);

}  // namespace fraymark

#endif  // FRAYMARK_WINDOW_STARTENTRY_H_
