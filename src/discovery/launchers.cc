#include "discovery/launchers.h"

#include <algorithm>

#include "base/ascii.h"
#include "platform/sys.h"
#include "text/json.h"
#include "text/path.h"
#include "text/quote.h"

namespace fraymark {
namespace {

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
      if (!IsAsciiHexDigit(s[i])) return std::nullopt;
      code = code * 16 + static_cast<unsigned long>(AsciiHexValue(s[i]));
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

// Whether `path` is usable as a folder: absolute, without a NUL byte.
bool IsAbsolutePosix(std::string_view path) {
  return !path.empty() && path[0] == '/' &&
         path.find('\0') == std::string_view::npos;
}

// `text` with a leading "~" or "~/" expanded to `home`, as the launchers
// do; nullopt when it needs a home that is unknown.
std::optional<std::string> ExpandHome(std::string text, std::string_view home) {
  if (text == "~" || text.starts_with("~/")) {
    if (home.empty()) return std::nullopt;
    text.replace(0, 1, home);
  }
  return text;
}

std::string Join(const std::string& a, const std::string& b) {
  return JoinPath({a, b}, PathStyle::kPosix);
}

// Calls `use` with the text of each record whose name ends in `suffix` in
// each of `dirs`, folder by folder, files in byte order of their names;
// files that cannot be read within the bound are left out.
template <typename Use>
void ForEachRecord(const std::vector<std::string>& dirs,
                   std::string_view suffix, Use use) {
  for (const std::string& dir : dirs) {
    auto entries = sys::ListDir(dir);
    if (!entries) continue;
    std::vector<std::string> names;
    for (const auto& e : *entries) {
      if (!e.is_dir && e.name.ends_with(suffix)) names.push_back(e.name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (auto text = ReadLauncherRecord(Join(dir, name))) use(*text);
    }
  }
}

}  // namespace

std::optional<std::string> ReadLauncherRecord(const std::string& path) {
  auto text = sys::ReadFileAtMost(path, kLauncherRecordMaxBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::vector<std::string> SubfolderNames(const std::string& dir) {
  std::vector<std::string> names;
  auto entries = sys::ListDir(dir);
  if (!entries) return names;
  for (const auto& e : *entries) {
    if (e.is_dir) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> YamlPathEntry(std::string_view yml,
                                         std::string_view section,
                                         std::string_view key,
                                         std::string_view home) {
  const std::vector<std::string_view> lines = SplitLines(yml);
  std::optional<std::string> found;
  bool in_section = false;
  size_t child_indent = 0;  // of the entries under section:, 0 while unknown
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t indent = Indent(line);
    const std::string_view content = line.substr(indent);
    if (content.empty() || content[0] == '#') continue;
    size_t entry_indent = 0;
    if (!section.empty()) {
      if (indent == 0) {
        std::string_view rest;
        in_section = IsKey(content, section, &rest) && OnlyComment(rest);
        child_indent = 0;
        continue;
      }
      if (!in_section) continue;
      if (child_indent == 0) child_indent = indent;
      entry_indent = child_indent;
    }
    std::string_view first;
    if (indent != entry_indent || !IsKey(content, key, &first)) continue;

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
      if (Indent(lines[next]) <= entry_indent) break;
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
    // A later entry of the same name replaces an earlier one, as YAML
    // readers take it, also when it is not a usable path.
    found.reset();
    if (broken || !text) continue;
    if (plain && (*text == "~" || *text == "null" || *text == "Null" ||
                  *text == "NULL")) {
      continue;
    }
    text = ExpandHome(std::move(*text), home);
    if (!text || !IsAbsolutePosix(*text)) continue;
    found = CleanPath(*text, PathStyle::kPosix);
  }
  return found;
}

std::optional<std::string> LutrisGamePrefix(std::string_view yml,
                                            std::string_view home) {
  return YamlPathEntry(yml, "game", "prefix", home);
}

std::vector<std::string> LutrisConfigPrefixes(
    const std::vector<std::string>& dirs, std::string_view home) {
  std::vector<std::string> prefixes;
  ForEachRecord(dirs, ".yml", [&](const std::string& text) {
    if (auto prefix = LutrisGamePrefix(text, home)) {
      prefixes.push_back(std::move(*prefix));
    }
  });
  return prefixes;
}

std::optional<std::string> BottlesCustomFolder(std::string_view data_yml,
                                               std::string_view home) {
  auto path = YamlPathEntry(data_yml, "", "custom_bottles_path", home);
  if (!path) return std::nullopt;
  // The document portal's folders: /run/user/<uid>/doc/<id>/...
  std::string_view p = *path;
  if (p.starts_with("/run/user/")) {
    p.remove_prefix(10);
    const size_t slash = p.find('/');
    if (slash != std::string_view::npos &&
        p.substr(slash).starts_with("/doc/")) {
      return std::nullopt;
    }
  }
  return path;
}

std::vector<std::string> BottlesFolders(
    const std::vector<std::string>& data_dirs, std::string_view home) {
  std::vector<std::string> folders;
  auto add = [&folders](std::string f) {
    if (std::find(folders.begin(), folders.end(), f) == folders.end()) {
      folders.push_back(std::move(f));
    }
  };
  for (const std::string& data : data_dirs) {
    if (auto yml = ReadLauncherRecord(Join(data, "data.yml"))) {
      auto custom = BottlesCustomFolder(*yml, home);
      if (custom && sys::IsDir(*custom)) add(std::move(*custom));
    }
    add(Join(data, "bottles"));
  }
  return folders;
}

std::vector<std::string> HeroicGamePrefixes(std::string_view json,
                                            std::string_view home) {
  std::vector<std::string> prefixes;
  auto doc = ParseJson(json);
  if (!doc || doc->kind != JsonNode::Kind::kObject) return prefixes;
  for (const auto& [name, game] : doc->members) {
    if (game.kind != JsonNode::Kind::kObject) continue;
    // Heroic writes each key once; of repeated ones the last counts, as
    // JavaScript reads them.
    const JsonNode* prefix = nullptr;
    for (const auto& [key, value] : game.members) {
      if (key == "winePrefix") prefix = &value;
    }
    if (prefix == nullptr || prefix->kind != JsonNode::Kind::kString) continue;
    auto path = ExpandHome(prefix->text, home);
    if (!path || !IsAbsolutePosix(*path)) continue;
    prefixes.push_back(CleanPath(*path, PathStyle::kPosix));
  }
  return prefixes;
}

std::vector<std::string> HeroicConfigPrefixes(
    const std::vector<std::string>& dirs, std::string_view home) {
  std::vector<std::string> prefixes;
  ForEachRecord(dirs, ".json", [&](const std::string& text) {
    for (std::string& p : HeroicGamePrefixes(text, home)) {
      prefixes.push_back(std::move(p));
    }
  });
  return prefixes;
}

namespace {

// One token of Valve's KeyValues text.
struct VdfToken {
  enum class Kind { kString, kOpen, kClose, kEnd, kError };
  Kind kind = Kind::kEnd;
  std::string text;
  bool quoted = false;
};

class VdfLexer {
 public:
  explicit VdfLexer(std::string_view text) : s_(text) {}

  VdfToken Next() {
    SkipBlanksAndComments();
    VdfToken t;
    if (i_ >= s_.size()) return t;
    const char c = s_[i_];
    if (c == '{' || c == '}') {
      ++i_;
      t.kind = c == '{' ? VdfToken::Kind::kOpen : VdfToken::Kind::kClose;
      return t;
    }
    t.kind = VdfToken::Kind::kString;
    if (c != '"') {
      while (i_ < s_.size() && !IsBlank(s_[i_]) && s_[i_] != '{' &&
             s_[i_] != '}' && s_[i_] != '"') {
        t.text.push_back(s_[i_++]);
      }
      return t;
    }
    t.quoted = true;
    for (++i_; i_ < s_.size(); ++i_) {
      char d = s_[i_];
      if (d == '"') {
        ++i_;
        return t;
      }
      // Steam escapes a backslash and a quote; other pairs stay as written.
      if (d == '\\' && i_ + 1 < s_.size() &&
          (s_[i_ + 1] == '\\' || s_[i_ + 1] == '"')) {
        d = s_[++i_];
      }
      t.text.push_back(d);
    }
    t.kind = VdfToken::Kind::kError;  // unterminated
    return t;
  }

 private:
  static bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
  }
  void SkipBlanksAndComments() {
    while (i_ < s_.size()) {
      if (IsBlank(s_[i_])) {
        ++i_;
      } else if (s_.substr(i_).starts_with("//")) {
        const size_t nl = s_.find('\n', i_);
        i_ = nl == std::string_view::npos ? s_.size() : nl + 1;
      } else {
        break;
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsAsciiDigit);
}

bool IsLibraryFolders(std::string_view key) {
  return AsciiEqualFold(key, "libraryfolders");
}

// Deeper blocks than this do not occur in a library list.
constexpr size_t kVdfMaxDepth = 64;

}  // namespace

std::vector<std::string> SteamLibraryFolders(std::string_view vdf) {
  std::vector<std::string> folders;
  auto add = [&folders](const std::string& path) {
    if (!IsAbsolutePosix(path)) return;
    std::string clean = CleanPath(path, PathStyle::kPosix);
    if (std::find(folders.begin(), folders.end(), clean) == folders.end()) {
      folders.push_back(std::move(clean));
    }
  };
  VdfLexer lex(vdf);
  std::vector<std::string> open;  // the keys of the enclosing blocks
  for (;;) {
    VdfToken key = lex.Next();
    switch (key.kind) {
      case VdfToken::Kind::kEnd:
        if (!open.empty()) return {};  // a block left open: cut short
        return folders;
      case VdfToken::Kind::kClose:
        if (open.empty()) return {};
        open.pop_back();
        continue;
      case VdfToken::Kind::kOpen:
      case VdfToken::Kind::kError:
        return {};
      case VdfToken::Kind::kString:
        break;
    }
    // A platform condition such as [$WIN32] after a value.
    if (!key.quoted && key.text.starts_with('[')) continue;
    VdfToken value = lex.Next();
    if (value.kind == VdfToken::Kind::kOpen) {
      if (open.size() >= kVdfMaxDepth) return {};
      open.push_back(std::move(key.text));
      continue;
    }
    if (value.kind != VdfToken::Kind::kString) return {};
    if (open.size() == 1 && IsLibraryFolders(open[0]) && IsDigits(key.text)) {
      add(value.text);  // "1" "/path": the form before 2021
    } else if (open.size() == 2 && IsLibraryFolders(open[0]) &&
               IsDigits(open[1]) && AsciiEqualFold(key.text, "path")) {
      add(value.text);
    }
  }
}

std::vector<std::string> ProtonPrefixes(const std::string& library) {
  const std::string compat = library + "/steamapps/compatdata";
  std::vector<std::string> prefixes;
  for (const std::string& id : SubfolderNames(compat)) {
    prefixes.push_back(JoinPath({compat, id, "pfx"}, PathStyle::kPosix));
  }
  return prefixes;
}

}  // namespace fraymark
