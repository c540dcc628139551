// The usual Wine, Lutris and Steam/Proton prefixes that hold the game on
// Linux, in a fixed order: $WINEPREFIX, the default Wine prefix, the Lutris
// prefixes, then every Proton prefix of both Steam locations (prefixes in
// ascending byte order of their folder names).
#include <algorithm>

#include "platform/gamedirs.h"
#include "platform/sys.h"

namespace fraymark {
namespace {

constexpr const char* kX86 = "/drive_c/Program Files (x86)/World of Warcraft";
constexpr const char* kX64 = "/drive_c/Program Files/World of Warcraft";

void AddProtonPrefixes(const std::string& steam,
                       std::vector<std::string>* out) {
  std::string compat = steam + "/steamapps/compatdata";
  auto entries = sys::ListDir(compat);
  if (!entries) return;
  std::vector<std::string> names;
  for (const auto& e : *entries) {
    if (e.is_dir) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names) out->push_back(compat + "/" + n + "/pfx" + kX86);
}

}  // namespace

std::vector<std::string> DefaultGameFolders() {
  std::vector<std::string> dirs;
  auto prefix = sys::GetEnv("WINEPREFIX");
  if (prefix && !prefix->empty()) {
    dirs.push_back(*prefix + kX86);
    dirs.push_back(*prefix + kX64);
  }
  auto home = sys::GetEnv("HOME");
  if (!home || home->empty()) return dirs;
  const std::string& h = *home;
  dirs.push_back(h + "/.wine" + kX86);
  dirs.push_back(h + "/.wine" + kX64);
  dirs.push_back(h + "/Games/battlenet" + kX86);
  dirs.push_back(h + "/Games/world-of-warcraft" + kX86);
  AddProtonPrefixes(h + "/.steam/steam", &dirs);
  AddProtonPrefixes(h + "/.local/share/Steam", &dirs);
  return dirs;
}

}  // namespace fraymark
