/*
 * Turns the paths an installer recorded into game folders, first as cleaned Windows paths, then,
 * for Wine, as POSIX paths inside a prefix. Every value passes CleanAbsoluteWindowsPath, so text
 * that is not an absolute Windows path ends as nullopt and adds no folder.
 * RecordedFoldersInPrefixes runs the whole chain for each prefix: it reads system.reg, derives the
 * game folder and maps it into that prefix. Nothing here checks that a folder exists.
 */
#include "discovery/gamerecord.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/filename.h"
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
  // The separator is required: "D:Games" is relative to the current folder of drive D and is
  // refused.
  const bool drive = value.size() >= 3 && IsAsciiAlpha(value[0]) &&
                     value[1] == ':' && is_sep(value[2]);
  const bool share = value.size() >= 3 && is_sep(value[0]) &&
                     is_sep(value[1]) && !is_sep(value[2]);
  if (!drive && !share) return std::nullopt;
  return CleanPath(value, PathStyle::kWindows);
}

}  // namespace

std::optional<std::string> GameFolderFromInstallPath(std::string_view value) {
  auto path = CleanAbsoluteWindowsPath(value);
  if (!path) return std::nullopt;
  // Compares the whole last element, so my_retail_ stays.
  if (EqualFold(BaseName(*path, PathStyle::kWindows), kRetailFolderName)) {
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
  // A cleaned share starts with a backslash, so the letter test turns it away.
  if (!path || !IsAsciiAlpha((*path)[0]) || prefix.empty()) return std::nullopt;
  const char letter = static_cast<char>((*path)[0] | 0x20);  // lower case
  std::string rest = path->substr(3);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  const std::string drive = letter == 'c'
                                ? std::string("drive_c")
                                : "dosdevices/" + std::string(1, letter) + ":";
  return JoinPath({prefix, drive, rest}, PathStyle::kPosix);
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
  // The order fixes the indexes below: values[0] is InstallPath, values[1] InstallLocation.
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
