// Where the game's installer recorded the game's folder, for discovery's
// last step. The installer writes two registry values: InstallPath of the
// game's own key (on a retail install the "_retail_" folder itself) and
// InstallLocation of its uninstall entry (the game's root folder). On
// Windows they are read from the registry; on Linux from the system.reg of
// each Wine prefix, with the prefix's drives mapped to its folders (the
// prefixes come from discovery/launchers.h). This unit holds the
// portable part of both; the systems' own lists are in
// discovery/gamedirs.h. Called once, by discovery, on the entry's thread;
// the pure functions may be called from any thread.
#ifndef FRAYMARK_DISCOVERY_GAMERECORD_H_
#define FRAYMARK_DISCOVERY_GAMERECORD_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/winereg.h"

namespace fraymark {

// The two values, below HKEY_LOCAL_MACHINE, in the order they are used.
inline constexpr std::string_view kGameKey =
    "SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft";
inline constexpr std::string_view kUninstallKey =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "World of Warcraft";
inline constexpr WineRegValueRef kInstallPathValue = {kGameKey, "InstallPath"};
inline constexpr WineRegValueRef kInstallLocationValue = {kUninstallKey,
                                                          "InstallLocation"};

// The game's folder from InstallPath, a Windows path: cleaned, without a
// trailing separator, and when its last element is "_retail_" (in any
// case) the folder above it. Other folders (such as "_classic_", another
// edition of the game) are kept as they are. nullopt when the text is not
// an absolute Windows path (a drive letter and a separator, or a share).
std::optional<std::string> GameFolderFromInstallPath(std::string_view value);

// The game's folder from InstallLocation: the cleaned path, as above but
// without taking anything off.
std::optional<std::string> GameFolderFromInstallLocation(
    std::string_view value);

// The POSIX path inside the Wine prefix `prefix` of an absolute Windows
// path: "C:\x" is <prefix>/drive_c/x and any other drive letter goes
// through the prefix's link <prefix>/dosdevices/<letter>: (lower case).
// nullopt for paths without a drive letter (shares, relative paths).
std::optional<std::string> PathInWinePrefix(const std::string& prefix,
                                            std::string_view windows_path);

// The game folders that the system.reg of each prefix records, in the
// order of the prefixes, InstallPath before InstallLocation, each folder
// once.
std::vector<std::string> RecordedFoldersInPrefixes(
    const std::vector<std::string>& prefixes);

}  // namespace fraymark

#endif  // FRAYMARK_DISCOVERY_GAMERECORD_H_
