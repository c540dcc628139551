#include "window/startentry.h"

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

std::string QuotedStartCommand(std::string_view exe) {
  std::string cmd = "\"";
  cmd += exe;
  cmd += "\" -watch";
  return cmd;
}

bool SameStartCommand(std::string_view stored, std::string_view target) {
  return EqualFold(TrimSpace(stored), TrimSpace(target));
}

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

std::optional<std::vector<std::string>> SplitDesktopExec(
    std::string_view exec) {
  std::vector<std::string> args;
  std::string arg;
  bool in_arg = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_arg) args.push_back(std::move(arg));
      arg.clear();
      in_arg = false;
    } else if (c == '"') {
      in_arg = true;
      for (++i;; ++i) {
        if (i == exec.size()) return std::nullopt;  // unterminated
        if (exec[i] == '"') break;
        if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
          ++i;  // a literal %
        } else if (exec[i] == '\\') {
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
      ++i;
    } else {
      arg += c;
      in_arg = true;
    }
  }
  if (in_arg) args.push_back(std::move(arg));
  return args;
}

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
  auto args = SplitDesktopExec(TrimSpace(*entry.exec));
  return args && args->size() == 2 && (*args)[0] == exe &&
         (*args)[1] == "-watch";
}

}  // namespace fraymark
