// Command-line parsing with the rules and texts of Go's flag package (the
// program's flag set reports errors, then the entry exits with code 2).
#include "flags.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "text/quote.h"

namespace fraymark {
namespace {

struct FlagHelp {
  const char* name;
  const char* type;  // shown after the name in the usage text; "" for bools
  const char* help;
};

// In ascending order of name, as the usage text lists them.
constexpr FlagHelp kFlagHelp[] = {
    {"config", "string", "path to config.json (default: next to the exe)"},
    {"dump", "", "parse SavedVariables and print matches as JSON, then exit"},
    {"once", "", "upload new matches once, then exit"},
    {"watch", "", "watch and upload from the console (no GUI)"},
};

std::optional<bool> ParseBool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" ||
      v == "True") {
    return true;
  }
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" ||
      v == "False") {
    return false;
  }
  return std::nullopt;
}

// The mode flags as they are parsed: each may be set and cleared again.
struct ModeFlags {
  bool dump = false, once = false, watch = false;

  Mode mode() const {
    if (dump) return Mode::kDump;
    if (watch) return Mode::kWatch;
    if (once) return Mode::kOnce;
    return Mode::kWindow;
  }
};

bool* BoolFlag(ModeFlags& f, std::string_view name) {
  if (name == "dump") return &f.dump;
  if (name == "once") return &f.once;
  if (name == "watch") return &f.watch;
  return nullptr;
}

FlagsOutcome Failure(const std::string& message, const std::string& program) {
  FlagsOutcome o;
  o.exit_code = 2;
  o.stderr_text = message + "\n" + UsageText(program);
  return o;
}

}  // namespace

std::string UsageText(const std::string& program) {
  std::string out = "Usage of " + program + ":\n";
  for (const FlagHelp& f : kFlagHelp) {
    out += "  -";
    out += f.name;
    if (*f.type != '\0') {
      out += ' ';
      out += f.type;
    }
    out += "\n    \t";
    out += f.help;
    out += '\n';
  }
  return out;
}

FlagsOutcome ParseFlags(const std::vector<std::string>& args) {
  const std::string program = args.empty() ? std::string() : args[0];
  Flags flags;
  ModeFlags modes;
  size_t i = 1;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // A non-flag argument, or "-" alone, ends the flags and is kept.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Failure("bad flag syntax: " + arg, program);
    }
    ++i;
    // The name ends at the first '=' after its first character.
    bool has_value = false;
    std::string value;
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      has_value = true;
      value = name.substr(eq + 1);
      name.resize(eq);
    }

    if (name == "config") {
      if (!has_value) {
        // The next argument is the value, whatever it looks like.
        if (i >= args.size()) {
          return Failure("flag needs an argument: -" + name, program);
        }
        value = args[i++];
      }
      flags.config = value;
    } else if (bool* b = BoolFlag(modes, name)) {
      if (!has_value) {
        *b = true;
      } else if (std::optional<bool> v = ParseBool(value)) {
        *b = *v;
      } else {
        return Failure("invalid boolean value " + GoQuote(value) + " for -" +
                           name + ": parse error",
                       program);
      }
    } else if (name == "h" || name == "help") {
      FlagsOutcome o;
      o.exit_code = 0;
      o.stderr_text = UsageText(program);
      return o;
    } else {
      return Failure("flag provided but not defined: -" + name, program);
    }
  }
  // A process may be started with no arguments at all, not even its name.
  i = std::min(i, args.size());
  flags.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  flags.mode = modes.mode();
  FlagsOutcome o;
  o.flags = std::move(flags);
  return o;
}

}  // namespace fraymark
