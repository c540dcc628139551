#include "discovery/winereg.h"

#include <algorithm>
#include <memory>

#include "base/ascii.h"
#include "base/utf8.h"
#include "platform/sys.h"
#include "text/casefold.h"
#include "text/quote.h"

namespace fraymark {
namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";

// Turns the UTF-16 code units of escapes, and the file's own bytes, into
// UTF-8: a high surrogate directly followed by a low one makes one
// character; a surrogate without its other half becomes U+FFFD.
class TextBuilder {
 public:
  void Unit(char16_t u) {
    if (IsLowSurrogate(u) && high_ != 0) {
      const char32_t c = CombineSurrogates(high_, u);
      high_ = 0;
      AppendRune(c, &text_);
      return;
    }
    Flush();
    if (IsHighSurrogate(u)) {
      high_ = u;
    } else if (IsLowSurrogate(u)) {
      AppendRune(0xFFFD, &text_);
    } else {
      AppendRune(u, &text_);
    }
  }
  // A byte of the file that is not an escape: kept as it is (the file is
  // ASCII as Wine writes it, UTF-8 when edited by hand).
  void Byte(char b) {
    Flush();
    text_.push_back(b);
  }
  std::string Take() {
    Flush();
    return std::move(text_);
  }

 private:
  void Flush() {
    if (high_ != 0) AppendRune(0xFFFD, &text_);
    high_ = 0;
  }
  std::string text_;
  char16_t high_ = 0;
};

// The ASCII-only parts of the format (the header, "str(2):") are compared
// exactly; key paths and value names without regard to case.
bool SameName(std::string_view a, std::string_view b) {
  return EqualFold(a, b);
}

std::string_view TrimTrailingBlanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::optional<WineRegString> ParseWineRegString(std::string_view quoted) {
  if (quoted.empty() || (quoted[0] != '"' && quoted[0] != '[')) {
    return std::nullopt;
  }
  const char end = quoted[0] == '"' ? '"' : ']';
  TextBuilder text;
  size_t i = 1;
  while (i < quoted.size() && quoted[i] != end) {
    char c = quoted[i++];
    if (c != '\\') {
      text.Byte(c);
      continue;
    }
    if (i >= quoted.size()) return std::nullopt;
    c = quoted[i++];
    switch (c) {
      case 'a':
        text.Unit(u'\a');
        break;
      case 'b':
        text.Unit(u'\b');
        break;
      case 'e':
        text.Unit(0x1B);
        break;
      case 'f':
        text.Unit(u'\f');
        break;
      case 'n':
        text.Unit(u'\n');
        break;
      case 'r':
        text.Unit(u'\r');
        break;
      case 't':
        text.Unit(u'\t');
        break;
      case 'v':
        text.Unit(u'\v');
        break;
      case 'x': {
        // Up to four hex digits; without any, the letter itself.
        if (i >= quoted.size() || !IsAsciiHexDigit(quoted[i])) {
          text.Unit(u'x');
          break;
        }
        unsigned unit = 0;
        for (int n = 0;
             n < 4 && i < quoted.size() && IsAsciiHexDigit(quoted[i]); ++n) {
          unit = unit * 16 + static_cast<unsigned>(AsciiHexValue(quoted[i++]));
        }
        text.Unit(static_cast<char16_t>(unit));
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          // Up to three octal digits.
          unsigned unit = static_cast<unsigned>(c - '0');
          for (int n = 1; n < 3 && i < quoted.size() && quoted[i] >= '0' &&
                          quoted[i] <= '7';
               ++n) {
            unit = unit * 8 + static_cast<unsigned>(quoted[i++] - '0');
          }
          text.Unit(static_cast<char16_t>(unit));
        } else {
          // '\\', '\"', '\[', '\]' and any other: the character itself.
          text.Byte(c);
        }
        break;
    }
  }
  if (i >= quoted.size()) return std::nullopt;
  return WineRegString{text.Take(), i + 1};
}

void WineRegistryScanner::SkippedLine(char first) {
  if (first_line_) {
    first_line_ = false;
    is_registry_ = false;
  } else if (first == '[') {
    in_section_.clear();
  }
}

WineRegistryScanner::WineRegistryScanner(
    std::span<const WineRegValueRef> wanted)
    : wanted_(wanted.begin(), wanted.end()), values_(wanted.size()) {}

void WineRegistryScanner::Line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (first_line_) {
    first_line_ = false;
    is_registry_ = TrimTrailingBlanks(line) == kHeader;
    return;
  }
  if (!is_registry_ || line.empty()) return;

  if (line[0] == '[') {
    // A new section: "[Key\\Path] stamp".
    in_section_.clear();
    auto key = ParseWineRegString(line);
    if (!key) return;
    for (size_t i = 0; i < wanted_.size(); ++i) {
      if (SameName(key->text, wanted_[i].key)) in_section_.push_back(i);
    }
    return;
  }
  if (in_section_.empty() || (line[0] != '"' && line[0] != '@')) return;

  // A value line: "name"=data or @=data.
  std::string name;
  size_t at = 1;
  if (line[0] == '"') {
    auto parsed = ParseWineRegString(line);
    if (!parsed) return;
    name = std::move(parsed->text);
    at = parsed->length;
  }
  std::string_view data = line.substr(at);
  if (data.empty() || data[0] != '=') return;
  data.remove_prefix(1);

  std::optional<std::string> text;  // nullopt: a value of another type
  for (std::string_view type : {"str(1):", "str(2):"}) {
    if (data.starts_with(type)) data.remove_prefix(type.size());
  }
  if (!data.empty() && data[0] == '"') {
    auto parsed = ParseWineRegString(data);
    if (!parsed) return;  // not a line Wine writes
    if (!TrimTrailingBlanks(data.substr(parsed->length)).empty()) return;
    text = std::move(parsed->text);
    if (size_t nul = text->find('\0'); nul != std::string::npos) {
      text->resize(nul);
    }
  }
  for (size_t i : in_section_) {
    if (SameName(name, wanted_[i].name)) values_[i] = text;
  }
}

std::vector<std::optional<std::string>> ScanWineRegistry(
    std::string_view text, std::span<const WineRegValueRef> wanted) {
  WineRegistryScanner scanner(wanted);
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    scanner.Line(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return scanner.values();
}

std::vector<std::optional<std::string>> ReadWineRegistryFile(
    const std::string& path, std::span<const WineRegValueRef> wanted) {
  WineRegistryScanner scanner(wanted);
  auto file = sys::InputFile::Open(path);
  if (!file) return scanner.values();

  constexpr size_t kPiece = 64 << 10;
  auto buf = std::make_unique<char[]>(kPiece);
  std::string line;       // the line being gathered
  bool too_long = false;  // the line being gathered is skipped
  char first = 0;         // the first byte of a skipped line
  size_t total = 0;
  while (total < kWineRegMaxFileBytes) {
    auto got =
        file->Read(buf.get(), std::min(kPiece, kWineRegMaxFileBytes - total));
    if (!got || *got == 0) break;
    total += *got;
    std::string_view piece(buf.get(), *got);
    while (!piece.empty()) {
      const size_t nl = piece.find('\n');
      std::string_view part = piece.substr(0, nl);
      if (!too_long) {
        if (line.size() + part.size() > kWineRegMaxLineBytes) {
          too_long = true;
          first = line.empty() ? part[0] : line[0];
          line.clear();
        } else {
          line.append(part);
        }
      }
      if (nl == std::string_view::npos) break;
      piece.remove_prefix(nl + 1);
      if (too_long) {
        scanner.SkippedLine(first);
      } else {
        scanner.Line(line);
      }
      line.clear();
      too_long = false;
    }
  }
  // A last line without its line end counts, unless the bound cut it.
  if (total < kWineRegMaxFileBytes && !too_long && !line.empty()) {
    scanner.Line(line);
  }
  return scanner.values();
}

}  // namespace fraymark
