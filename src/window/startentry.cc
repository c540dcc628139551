#include "window/startentry.h"

#include "base/ascii.h"
#include "text/casefold.h"

namespace fraymark {
namespace {

// Characters that need a backslash inside a quoted Exec argument.
bool NeedsExecEscape(char c) {
  return c == '"' || c == '`' || c == '$' || c == '\\';
}

// The value as a Desktop Entry string: backslash, line breaks and tabs as
// escapes, so that any path survives on one line.
std::string EscapeValue(std::string_view v) {
  // Applied on top of the Exec quoting: a $ in the path is \$ after DesktopExec and \\$ in the
  // file.
  std::string out;
  for (char c : v) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UnescapeValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (v[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '\\':
        out += '\\';
        break;
      default:  // not an escape of the string type: kept as it stands
        out += '\\';
        out += v[i];
    }
  }
  return out;
}

}  // namespace

// The path goes in unescaped: /a b/up gives "/a b/up" -watch.
std::string QuotedStartCommand(std::string_view exe) {
  std::string cmd = "\"";
  cmd += exe;
  cmd += "\" -watch";
  return cmd;
}

bool SameStartCommand(std::string_view stored, std::string_view target) {
  // Case and outer blanks do not count; quotes and inner spaces do.
  return EqualFold(TrimSpace(stored), TrimSpace(target));
}

// The path /a$b%c becomes "/a\$b%%c" -watch.
std::string DesktopExec(std::string_view exe) {
  std::string exec = "\"";
  for (char c : exe) {
    if (NeedsExecEscape(c)) exec += '\\';
    exec += c;
    if (c == '%') exec += '%';  // a single % would start a field code
  }
  exec += "\" -watch";
  return exec;
}

// Expects a command already quoted by DesktopExec and adds just the string layer.
std::string DesktopEntryText(std::string_view exec) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Fraymark Uploader\n"
         "Comment=Uploads new Fraymark matches in the background\n"
         "Exec=" +
         EscapeValue(exec) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// Takes a value whose string escapes are already undone. Gives nullopt for an unclosed quote or a
// bad backslash inside quotes, and an empty list for blank input.
std::optional<std::vector<std::string>> SplitDesktopExec(
    std::string_view exec) {
  std::vector<std::string> args;
  std::string arg;
  bool in_arg = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      // in_arg decides, not the length of arg, so "" still yields an empty argument.
      if (in_arg) args.push_back(std::move(arg));
      arg.clear();
      in_arg = false;
    } else if (c == '"') {
      // Quotes may open inside a word: a"b c"d is the single argument ab cd.
      in_arg = true;
      for (++i;; ++i) {
        if (i == exec.size()) return std::nullopt;  // unterminated
        if (exec[i] == '"') break;
        if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
          ++i;  // a literal %
        } else if (exec[i] == '\\') {
          // Inside quotes a backslash may stand only before the four characters that DesktopExec
          // escapes; the character itself is added below.
          if (i + 1 == exec.size() || !NeedsExecEscape(exec[i + 1])) {
            return std::nullopt;
          }
          ++i;
        }
        arg += exec[i];
      }
    } else if (c == '%') {
      // "%%" is a literal %; field codes such as %U expand to nothing when
      // the desktop starts the entry at login.
      if (i + 1 < exec.size() && exec[i + 1] == '%') {
        arg += '%';
        in_arg = true;
      }
      // Steps over the character after the %, whether it was the second % or a field code's
      // letter.
      ++i;
    } else {
      arg += c;
      in_arg = true;
    }
  }
  if (in_arg) args.push_back(std::move(arg));
  return args;
}

// If a key is repeated in the group, the last one wins. Lines without = are skipped.
DesktopEntry ParseDesktopEntry(std::string_view text) {
  DesktopEntry entry;
  bool in_group = false;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other header ends the group, so an Exec in a later group is not taken for the entry's
      // own.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (key == "Exec") {
      // Undoes the string layer; the Exec quoting stays for SplitDesktopExec.
      entry.exec = UnescapeValue(value);
    } else if (key == "Hidden") {
      entry.hidden = value == "true";
    }
  }
  return entry;
}

bool DesktopEntryStarts(std::string_view text, std::string_view exe) {
  const DesktopEntry entry = ParseDesktopEntry(text);
  if (entry.hidden || !entry.exec) return false;
  // The path must match exactly, case included, and be followed by -watch and nothing else. A
  // hidden entry has already counted as one that starts nothing.
  auto args = SplitDesktopExec(TrimSpace(*entry.exec));
  return args && args->size() == 2 && (*args)[0] == exe &&
         (*args)[1] == "-watch";
}

namespace {

// `word` as one double-quoted word of a unit file where systemd expands no
// variable (a command's path, an Environment= assignment): backslash, quote
// and control characters as C escapes, % doubled against specifiers.
std::string SystemdWord(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      AppendAsciiHex(&out, u, 2);
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string SystemdExecStart(std::string_view exe) {
  // systemd takes the program's own path without variables: a $ there
  // stays as it is written.
  return SystemdWord(exe) + " -watch";
}

std::string SystemdUnitText(
    std::string_view exec_start,
    const std::vector<std::pair<std::string, std::string>>& env) {
  std::string text =
      "# Written by Fraymark Uploader's \"Start at login\" check box; "
      "unticking\n"
      "# the box removes it.\n"
      "[Unit]\n"
      "Description=Fraymark Uploader: uploads new Fraymark matches in the "
      "background\n"
      "# A start that fails (the game's drive, an SD card say, is mounted\n"
      "# after login) is tried again every 30 s, five times in all.\n"
      "StartLimitIntervalSec=300\n"
      "StartLimitBurst=5\n"
      "\n"
      "[Service]\n"
      "Type=exec\n"
      "Restart=on-failure\n"
      "RestartSec=30\n"
      "ExecStart=";
  text += exec_start;
  text += '\n';
  for (const auto& [name, value] : env) {
    text += "Environment=" + SystemdWord(name + "=" + value) + "\n";
  }
  text +=
      "\n"
      "[Install]\n"
      "WantedBy=default.target\n";
  return text;
}

// Gives nullopt for a broken escape or quote and for whatever systemd would expand, since the real
// argument cannot be told from the text.
std::optional<std::vector<std::string>> SplitSystemdExec(
    std::string_view value) {
  std::vector<std::string> args;
  std::string arg;
  bool in_arg = false;
  char quote = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == 0 && (c == ' ' || c == '\t')) {
      if (in_arg) args.push_back(std::move(arg));
      arg.clear();
      in_arg = false;
      continue;
    }
    // Set before the character is examined, so an empty pair of quotes still makes an argument.
    in_arg = true;
    // The program's path (the first word) has no variables: a $ there is
    // itself. Elsewhere, as % everywhere, only the doubled forms are plain
    // characters.
    if (c == '%' || (c == '$' && !args.empty())) {
      // %% gives one %, while %h is refused. The same goes for $ once the first word is complete.
      if (i + 1 >= value.size() || value[i + 1] != c) return std::nullopt;
      arg += c;
      ++i;
    } else if (quote == 0 && (c == '"' || c == '\'')) {
      // The other kind of quote inside an open one matches neither this branch nor the next and is
      // kept as text.
      quote = c;
    } else if (c == quote) {
      quote = 0;
    } else if (c == '\\') {
      if (++i >= value.size()) return std::nullopt;
      switch (value[i]) {
        case '\\':
        case '"':
        case '\'':
          arg += value[i];
          break;
        case 'n':
          arg += '\n';
          break;
        case 't':
          arg += '\t';
          break;
        case 'r':
          arg += '\r';
          break;
        case 's':
          arg += ' ';
          break;
        case 'x': {
          if (i + 2 >= value.size() || !IsAsciiHexDigit(value[i + 1]) ||
              !IsAsciiHexDigit(value[i + 2])) {
            return std::nullopt;
          }
          const int byte =
              AsciiHexValue(value[i + 1]) * 16 + AsciiHexValue(value[i + 2]);
          // A path or argument cannot contain a NUL.
          if (byte == 0) return std::nullopt;
          arg += static_cast<char>(byte);
          // Leaves i on the second digit; the loop steps past it.
          i += 2;
          break;
        }
        default:
          return std::nullopt;
      }
    } else {
      arg += c;
    }
  }
  if (quote != 0) return std::nullopt;
  if (in_arg) args.push_back(std::move(arg));
  return args;
}

bool SystemdUnitStarts(std::string_view text, std::string_view exe) {
  bool in_service = false;
  std::optional<std::string> exec;
  int count = 0;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    line = TrimSpace(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      in_service = line == "[Service]";
      continue;
    }
    if (!in_service) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (TrimSpace(line.substr(0, eq)) != "ExecStart") continue;
    // Each ExecStart in the section counts, even an empty one.
    ++count;
    exec = std::string(TrimSpace(line.substr(eq + 1)));
  }
  // With two ExecStart lines the unit is more than this program's start, so the answer is no even
  // if one of them matches.
  if (count != 1 || !exec) return false;
  auto args = SplitSystemdExec(*exec);
  return args && args->size() == 2 && (*args)[0] == exe &&
         (*args)[1] == "-watch";
}

}  // namespace fraymark
