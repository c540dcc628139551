// The command-line parser: the four flags (-config, -dump, -once, -watch),
// their rules, error messages and usage text. Parsing does not write or exit;
// it tells the entry what to do. Pure functions; any thread may call them.
#ifndef FRAYMARK_FLAGS_H_
#define FRAYMARK_FLAGS_H_

#include <optional>
#include <string>
#include <vector>

namespace fraymark {

// What the program does in this run: open the window (no mode flag), print
// the matches (-dump), make one sync pass (-once), or a pass and then
// watch the files (-watch). When several mode flags are set, -dump wins
// over -watch, and -watch over -once.
enum class Mode { kWindow, kDump, kOnce, kWatch };

struct Flags {
  std::string config;
  Mode mode = Mode::kWindow;
  // Arguments after the flags: from the first one that is not a flag (or
  // "-" alone) on, or after "--".
  std::vector<std::string> args;
};

struct FlagsOutcome {
  // Set: run with these flags. Unset: write `stderr_text` to standard error
  // and end the process with `exit_code` (0 after -h or -help, 2 after a
  // command-line error).
  std::optional<Flags> flags;
  int exit_code = 0;
  std::string stderr_text;
};

// Parses `args`; args[0] is the path by which the program was started and
// is used only in the usage text.
FlagsOutcome ParseFlags(const std::vector<std::string>& args);

// "Usage of <program>:" followed by each flag and its help text.
std::string UsageText(const std::string& program);

}  // namespace fraymark

#endif  // FRAYMARK_FLAGS_H_
