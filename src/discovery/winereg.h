// Reading string values out of a Wine prefix's registry file (system.reg,
// the prefix's HKEY_LOCAL_MACHINE), which is outside input: the file is
// read in pieces, line by line, within fixed bounds, and only the sections
// of the wanted keys are looked at; nothing else of the file is kept.
// Pure functions apart from ReadWineRegistryFile; any thread.
//
// The format, as Wine writes it: a first line "WINE REGISTRY Version 2",
// then sections "[Key\\Path] stamp" whose key paths are relative to the
// hive, with backslashes doubled and '[' and ']' escaped, each followed by
// value lines: "name"="text" (REG_SZ), "name"=str(2):"text" (REG_EXPAND_SZ),
// @="text" for the default value, or another type (dword:, hex:, str(7):).
// Inside quotes a backslash escapes the next character; \xHHHH is one UTF-16
// code unit (a non-ASCII character, or half of one), \ooo an octal code and
// \n, \t and the like the usual control characters.
#ifndef FRAYMARK_DISCOVERY_WINEREG_H_
#define FRAYMARK_DISCOVERY_WINEREG_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fraymark {

// One string value to look up: its key's path below the hive ('\'
// separated, matched without regard to letter case, as Windows does) and
// its name ("" for the key's default value; also without regard to case).
struct WineRegValueRef {
  std::string_view key;
  std::string_view name;
};

// Bounds of reading one registry file: at most this many bytes are read;
// longer lines are skipped whole.
inline constexpr size_t kWineRegMaxFileBytes = size_t{64} << 20;
inline constexpr size_t kWineRegMaxLineBytes = size_t{64} << 10;

// Looks for the wanted values in a registry file given line by line.
class WineRegistryScanner {
 public:
  explicit WineRegistryScanner(std::span<const WineRegValueRef> wanted);

  // One line of the file, without its line end (a trailing '\r' is
  // dropped here). A file whose first line is not Wine's header gives
  // nothing.
  void Line(std::string_view line);

  // A line too long to be looked at, which began with `first`: it ends the
  // current section when it is a section's head; as the first line, it
  // makes the file a foreign one.
  void SkippedLine(char first);

  // The UTF-8 text of each wanted value, in the order asked, up to its
  // first NUL: nullopt when the value is missing or not a string (REG_SZ
  // or REG_EXPAND_SZ, the latter unexpanded). A value written twice counts
  // as its later line says.
  const std::vector<std::optional<std::string>>& values() const {
    return values_;
  }

 private:
  std::vector<WineRegValueRef> wanted_;
  std::vector<std::optional<std::string>> values_;
  bool first_line_ = true;
  bool is_registry_ = false;
  std::vector<size_t> in_section_;  // wanted entries of the current section
};

// Scans a whole text held in memory (line ends "\n" or "\r\n").
std::vector<std::optional<std::string>> ScanWineRegistry(
    std::string_view text, std::span<const WineRegValueRef> wanted);

// Reads the registry file at `path` in pieces within the bounds above. A
// missing, unreadable or foreign file gives nullopt for every value.
std::vector<std::optional<std::string>> ReadWineRegistryFile(
    const std::string& path, std::span<const WineRegValueRef> wanted);

// The text of one quoted registry string with its escapes undone, as UTF-8;
// `quoted` starts at the opening '"' (or '[' for a key path, which then
// ends at the closing ']'). Gives the text and how many bytes of `quoted`
// it took, closing quote included; nullopt when the closing quote is
// missing.
struct WineRegString {
  std::string text;
  size_t length = 0;
};
std::optional<WineRegString> ParseWineRegString(std::string_view quoted);

}  // namespace fraymark

#endif  // FRAYMARK_DISCOVERY_WINEREG_H_
