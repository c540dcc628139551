#include "discovery/gamerecord.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "platform/sys.h"
#include "text/casefold.h"
#include "text/path.h"
#include "text/quote.h"

namespace fraymark {
namespace {

// The cleaned form of an absolute Windows path: "X:\..." or "\\host\share...";
// nullopt for anything else.
std::optional<std::string> CleanAbsoluteWindowsPath(std::string_view value) {
  auto is_sep = [](char c) { return c == '\\' || c == '/'; };
  const bool drive = value.size() >= 3 && IsAsciiAlpha(value[0]) &&
                     value[1] == ':' && is_sep(value[2]);
  const bool share = value.size() >= 3 && is_sep(value[0]) &&
                     is_sep(value[1]) && !is_sep(value[2]);
  if (!drive && !share) return std::nullopt;
  return CleanPath(value, PathStyle::kWindows);
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

size_t Indent(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// Whether what follows a YAML scalar is only blanks and a comment.
bool OnlyComment(std::string_view rest) {
  rest = TrimBlanks(rest);
  return rest.empty() || rest[0] == '#';
}

// Whether `content` (a line without its indentation) is the key `key`
// followed by ':' and a blank or the line's end; `value` is what follows.
bool IsKey(std::string_view content, std::string_view key,
           std::string_view* value) {
  if (!content.starts_with(key)) return false;
  std::string_view rest = content.substr(key.size());
  if (rest.empty() || rest[0] != ':') return false;
  rest.remove_prefix(1);
  if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t') return false;
  *value = rest;
  return true;
}

// The text of a double-quoted YAML scalar whose opening quote is gone;
// nullopt for an escape that a path never needs or a missing closing quote.
std::optional<std::string> DoubleQuoted(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size() && s[i] != '"') {
    char c = s[i++];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i >= s.size()) return std::nullopt;
    c = s[i++];
    size_t digits = 0;
    switch (c) {
      case '\\':
      case '"':
      case '/':
      case ' ':
        out.push_back(c);
        continue;
      case 't':
        out.push_back('\t');
        continue;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        return std::nullopt;
    }
    if (i + digits > s.size()) return std::nullopt;
    unsigned long code = 0;
    for (size_t k = 0; k < digits; ++k, ++i) {
      char h = s[i];
      int v = (h >= '0' && h <= '9')   ? h - '0'
              : (h >= 'a' && h <= 'f') ? h - 'a' + 10
              : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                       : -1;
      if (v < 0) return std::nullopt;
      code = code * 16 + static_cast<unsigned long>(v);
    }
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return std::nullopt;
    }
    AppendRune(static_cast<char32_t>(code), &out);
  }
  if (i >= s.size() || !OnlyComment(s.substr(i + 1))) return std::nullopt;
  return out;
}

// The text of a single-quoted YAML scalar whose opening quote is gone.
std::optional<std::string> SingleQuoted(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\'') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '\'') {
      out.push_back('\'');
      ++i;
      continue;
    }
    if (!OnlyComment(s.substr(i + 1))) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// The text of a scalar as written after "key:", its lines already joined.
std::optional<std::string> ScalarText(std::string_view raw, bool* plain) {
  raw = TrimBlanks(raw);
  *plain = false;
  if (raw.empty()) return std::nullopt;
  if (raw[0] == '"') return DoubleQuoted(raw.substr(1));
  if (raw[0] == '\'') return SingleQuoted(raw.substr(1));
  // Block scalars, flow collections, anchors, aliases, tags and reserved
  // indicators are not a simple path.
  if (std::string_view("|>[]{}&*!%@`,#").find(raw[0]) !=
      std::string_view::npos) {
    return std::nullopt;
  }
  *plain = true;
  if (size_t hash = raw.find(" #"); hash != std::string_view::npos) {
    raw = TrimBlanks(raw.substr(0, hash));
  }
  if (size_t hash = raw.find("\t#"); hash != std::string_view::npos) {
    raw = TrimBlanks(raw.substr(0, hash));
  }
  return std::string(raw);
}

}  // namespace

std::optional<std::string> GameFolderFromInstallPath(std::string_view value) {
  auto path = CleanAbsoluteWindowsPath(value);
  if (!path) return std::nullopt;
  if (EqualFold(BaseName(*path, PathStyle::kWindows), "_retail_")) {
    return DirName(*path, PathStyle::kWindows);
  }
  return path;
}

std::optional<std::string> GameFolderFromInstallLocation(
    std::string_view value) {
  return CleanAbsoluteWindowsPath(value);
}

std::optional<std::string> PathInWinePrefix(const std::string& prefix,
                                            std::string_view windows_path) {
  auto path = CleanAbsoluteWindowsPath(windows_path);
  if (!path || !IsAsciiAlpha((*path)[0]) || prefix.empty()) return std::nullopt;
  const char letter = static_cast<char>((*path)[0] | 0x20);  // lower case
  std::string rest = path->substr(3);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  const std::string drive = letter == 'c'
                                ? std::string("drive_c")
                                : "dosdevices/" + std::string(1, letter) + ":";
  return JoinPath({prefix, drive, rest}, PathStyle::kPosix);
}

std::optional<std::string> LutrisGamePrefix(std::string_view yml,
                                            std::string_view home) {
  const std::vector<std::string_view> lines = SplitLines(yml);
  std::optional<std::string> found;
  bool in_game = false;
  size_t child_indent = 0;  // of the entries under game:, 0 while unknown
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t indent = Indent(line);
    const std::string_view content = line.substr(indent);
    if (content.empty() || content[0] == '#') continue;
    if (indent == 0) {
      std::string_view rest;
      in_game = IsKey(content, "game", &rest) && OnlyComment(rest);
      child_indent = 0;
      continue;
    }
    if (!in_game) continue;
    if (child_indent == 0) child_indent = indent;
    std::string_view first;
    if (indent != child_indent || !IsKey(content, "prefix", &first)) continue;

    // The scalar goes on over the lines indented deeper than the entry; a
    // line break inside it reads as a space, and in double quotes a
    // backslash at a line's end joins the lines directly.
    std::string raw(TrimBlanks(first));
    bool blank = false;   // an empty line since the last line of it
    bool broken = false;  // an empty line inside: a line break, not a path
    size_t next = i + 1;
    for (; next < lines.size(); ++next) {
      const std::string_view more = TrimBlanks(lines[next]);
      if (more.empty()) {
        blank = true;
        continue;
      }
      if (Indent(lines[next]) <= child_indent) break;
      broken = broken || blank;
      if (!raw.empty() && raw[0] == '"' && raw.back() == '\\') {
        size_t backslashes = 0;
        while (backslashes < raw.size() &&
               raw[raw.size() - 1 - backslashes] == '\\') {
          ++backslashes;
        }
        if (backslashes % 2 == 1) {
          raw.pop_back();
          raw.append(more);
          continue;
        }
      }
      raw.push_back(' ');
      raw.append(more);
    }
    i = next - 1;
    bool plain = false;
    std::optional<std::string> text = ScalarText(raw, &plain);
    if (broken || !text) {
      found.reset();
      continue;
    }
    if (plain && (*text == "~" || *text == "null" || *text == "Null" ||
                  *text == "NULL")) {
      found.reset();
      continue;
    }
    // Lutris expands a leading "~" as the shell does.
    if (*text == "~" || text->starts_with("~/")) {
      if (home.empty()) {
        found.reset();
        continue;
      }
      text->replace(0, 1, home);
    }
    if (text->empty() || (*text)[0] != '/' ||
        text->find('\0') != std::string::npos) {
      found.reset();
      continue;
    }
    // A later entry of the same name replaces an earlier one, as YAML
    // readers take it.
    found = CleanPath(*text, PathStyle::kPosix);
  }
  return found;
}

std::vector<std::string> LutrisConfigPrefixes(
    const std::vector<std::string>& dirs, std::string_view home) {
  std::vector<std::string> prefixes;
  for (const std::string& dir : dirs) {
    auto entries = sys::ListDir(dir);
    if (!entries) continue;
    std::vector<std::string> names;
    for (const auto& e : *entries) {
      if (!e.is_dir && e.name.ends_with(".yml")) names.push_back(e.name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      auto file =
          sys::InputFile::Open(JoinPath({dir, name}, PathStyle::kPosix));
      if (!file || file->size() > kLutrisMaxConfigBytes) continue;
      // Read up to one byte past the bound, so that a file that grew since
      // it was opened is caught too.
      std::string text(kLutrisMaxConfigBytes + 1, '\0');
      size_t got = 0;
      while (got < text.size()) {
        auto n = file->Read(text.data() + got, text.size() - got);
        if (!n || *n == 0) break;
        got += *n;
      }
      if (got > kLutrisMaxConfigBytes) continue;
      text.resize(got);
      if (auto prefix = LutrisGamePrefix(text, home)) {
        prefixes.push_back(std::move(*prefix));
      }
    }
  }
  return prefixes;
}

std::vector<std::string> RecordedFoldersInPrefixes(
    const std::vector<std::string>& prefixes) {
  std::vector<std::string> folders;
  auto add = [&folders](std::optional<std::string> folder) {
    if (folder &&
        std::find(folders.begin(), folders.end(), *folder) == folders.end()) {
      folders.push_back(std::move(*folder));
    }
  };
  const std::array<WineRegValueRef, 2> wanted = {kInstallPathValue,
                                                 kInstallLocationValue};
  for (const std::string& prefix : prefixes) {
    auto values = ReadWineRegistryFile(
        JoinPath({prefix, "system.reg"}, PathStyle::kPosix), wanted);
    if (values[0]) {
      if (auto game = GameFolderFromInstallPath(*values[0])) {
        add(PathInWinePrefix(prefix, *game));
      }
    }
    if (values[1]) {
      if (auto game = GameFolderFromInstallLocation(*values[1])) {
        add(PathInWinePrefix(prefix, *game));
      }
    }
  }
  return folders;
}

}  // namespace fraymark
