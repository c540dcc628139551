// What the Linux game launchers record about where their Wine prefixes
// are, for discovery: Lutris' game configurations (YAML), Bottles' own
// settings (YAML), Heroic's game configurations (JSON) and the library
// lists of Steam (Valve's KeyValues text). These files are outside input:
// each is read up to a bound, and one that is too large, broken or hostile
// gives nothing, never an error. The order in which the system's launchers
// are searched is in discovery/gamedirs_posix.cc. Called once, by
// discovery, on the entry's thread; the pure functions may be called from
// any thread.
#ifndef FRAYMARK_DISCOVERY_LAUNCHERS_H_
#define FRAYMARK_DISCOVERY_LAUNCHERS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fraymark {

// Bound of one launcher record that is read.
inline constexpr size_t kLauncherRecordMaxBytes = size_t{1} << 20;

// The whole file at `path` when it is a regular file of at most
// kLauncherRecordMaxBytes; nullopt when it is missing, unreadable or larger.
std::optional<std::string> ReadLauncherRecord(const std::string& path);

// The names of the folders directly inside `dir`, in byte order; empty when
// it cannot be listed.
std::vector<std::string> SubfolderNames(const std::string& dir);

// The absolute path that a YAML document gives as the plain or quoted
// scalar of `key`, either at the top level (an empty `section`) or directly
// under the top-level entry `section`, possibly folded over several lines;
// a leading "~" stands for `home`. A later entry replaces an earlier one.
// nullopt when there is none or it is not an absolute path.
std::optional<std::string> YamlPathEntry(std::string_view yml,
                                         std::string_view section,
                                         std::string_view key,
                                         std::string_view home);

// ---- Lutris ----

// The Wine prefix that a Lutris game configuration names: the "prefix:"
// entry under "game:".
std::optional<std::string> LutrisGamePrefix(std::string_view yml,
                                            std::string_view home);

// The prefixes named by the Lutris game configurations (*.yml) in each of
// `dirs`, folder by folder, files in byte order of their names.
std::vector<std::string> LutrisConfigPrefixes(
    const std::vector<std::string>& dirs, std::string_view home);

// ---- Bottles ----

// The folder that Bottles' data.yml names as the place of its bottles
// ("custom_bottles_path:"). A path of the document portal
// (/run/user/<uid>/doc/...) is not one: Bottles ignores it too.
std::optional<std::string> BottlesCustomFolder(std::string_view data_yml,
                                               std::string_view home);

// The folders that hold the bottles of the Bottles installations whose
// data folders are `data_dirs` (such as ~/.local/share/bottles): for each,
// the custom folder that its data.yml names, when that is a folder, then
// its default folder "bottles"; each once.
std::vector<std::string> BottlesFolders(
    const std::vector<std::string>& data_dirs, std::string_view home);

// ---- Heroic ----

// The Wine prefixes that a Heroic game configuration names: the
// "winePrefix" of each game's object at the top level, in document order.
std::vector<std::string> HeroicGamePrefixes(std::string_view json,
                                            std::string_view home);

// The prefixes named by the Heroic game configurations (*.json) in each of
// `dirs`, folder by folder, files in byte order of their names.
std::vector<std::string> HeroicConfigPrefixes(
    const std::vector<std::string>& dirs, std::string_view home);

// ---- Steam ----

// The library folders that a Steam libraryfolders.vdf lists, in document
// order: the "path" of each numbered entry of "libraryfolders" (Steam since
// 2021), or the numbered values themselves (the older form). Only
// absolute paths, cleaned. Empty for a text that is not KeyValues.
std::vector<std::string> SteamLibraryFolders(std::string_view vdf);

// The Proton prefixes of the Steam library `library`:
// steamapps/compatdata/<id>/pfx, in byte order of the IDs.
std::vector<std::string> ProtonPrefixes(const std::string& library);

}  // namespace fraymark

#endif  // FRAYMARK_DISCOVERY_LAUNCHERS_H_
