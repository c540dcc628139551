/*
 * Checks the launcher record readers on two levels: the pure parsers get tables of texts with the
 * paths they must yield, and the functions that walk folders get files written into a temporary
 * folder. Table rows carry a label that is printed on failure, so a new case needs only a new row.
 * Forms that must give a path stand beside near misses that must give nothing. The folder tests
 * put good records next to unusable ones, to show that one bad record does not stop the rest.
 */
#include "discovery/launchers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/testutil.h"
#include "text/path.h"

namespace fraymark {
namespace {

using testing::TempDir;

// The bound is inclusive: 1,048,576 bytes are read whole, and one byte more gives nullopt instead
// of a shortened text. An empty file is a successful read of an empty string, distinct from a
// missing file.
TEST(ReadLauncherRecordTest, WholeFileUpToTheBound) {
  TempDir dir;
  struct Case {
    // Also the name of the file in the temporary folder, so it must be one that the file system
    // accepts.
    const char* name;
    std::string text;
    bool read;
  } cases[] = {
      {"empty", "", true},
      {"small", "a: b\n", true},
      {"at the bound", std::string(kLauncherRecordMaxBytes, 'x'), true},
      {"past the bound", std::string(kLauncherRecordMaxBytes + 1, 'x'), false},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write(c.name, c.text);
    auto text = ReadLauncherRecord(path);
    // Must be an ASSERT: going on after a mismatch would dereference an empty optional below.
    ASSERT_EQ(text.has_value(), c.read) << c.name;
    if (c.read) {
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing two texts of up to a megabyte
      // each.
      EXPECT_TRUE(*text == c.text) << c.name;
    }
  }
  EXPECT_FALSE(ReadLauncherRecord(dir.path() + "/missing").has_value());
}

// The sample text holds two "game:" entries. Only the one at the left margin counts; the one under
// "script:" has a prefix of its own, which must not win although it comes later.
TEST(LutrisConfigTest, PrefixUnderGame) {
  // A configuration as Lutris writes it for its Battle.net installer.
  const std::string battlenet =
      "game:\n"
      "  arch: win64\n"
      "  exe: /home/me/Games/battlenet/drive_c/Program Files (x86)/"
      "Battle.net/Battle.net Launcher.exe\n"
      "  prefix: /home/me/Games/battlenet\n"
      "game_slug: battlenet\n"
      "name: Battle.net\n"
      "requires: null\n"
      "script:\n"
      "  game:\n"
      "    prefix: /not/this/one\n"
      "slug: battlenet-standard\n"
      "system: {}\n"
      "version: Standard\n"
      "wine:\n"
      "  version: lutris-GE-Proton8-26-x86_64\n";
  struct Case {
    const char* what;
    std::string yml;
    // A plain ~ is YAML's null and gives nullopt, while a quoted "~" is text and gives the home
    // folder. A blank line inside a folded value stands for a real line break, so that value is
    // refused; a blank line before the next key adds nothing. A null that comes last cancels the
    // good entry before it, so /one does not stay in force.
    std::optional<std::string> want;
  } cases[] = {
      {"Lutris' own", battlenet, "/home/me/Games/battlenet"},
      {"CRLF line ends", "game:\r\n  prefix: /home/me/Games/wow\r\nname: x\r\n",
       "/home/me/Games/wow"},
      {"after other entries, four spaces",
       "name: x\ngame:    # the game\n    exe: a.exe\n    prefix: /pfx # "
       "here\n",
       "/pfx"},
      {"single quotes", "game:\n  prefix: '/home/me/it''s mine'\n",
       "/home/me/it's mine"},
      {"double quotes with escapes",
       "game:\n  prefix: \"/home/me/W\\xF6rld \\u9B54\\t\\\"x\\\"\"\n",
       "/home/me/W\xc3\xb6rld \xe9\xad\x94\t\"x\""},
      {"home", "game:\n  prefix: ~/Games/world-of-warcraft\n",
       "/home/me/Games/world-of-warcraft"},
      {"home in quotes", "game:\n  prefix: \"~\"\n", "/home/me"},
      {"folded plain",
       "game:\n  prefix: /home/me/Games/a long\n    folder name\nname: x\n",
       "/home/me/Games/a long folder name"},
      {"folded in double quotes with an escaped line break",
       "game:\n  prefix: \"/home/me/Games/ab\\\n    cd\"\n",
       "/home/me/Games/abcd"},
      {"blank line before the next entry", "game:\n  prefix: /pfx\n\nname: x\n",
       "/pfx"},
      {"the later entry wins", "game:\n  prefix: /one\n  prefix: /two\n",
       "/two"},
      {"cleaned", "game:\n  prefix: /a//b/../c/\n", "/a/c"},
      // Nothing usable.
      {"null", "game:\n  prefix: null\n", std::nullopt},
      {"tilde alone is null", "game:\n  prefix: ~\n", std::nullopt},
      {"empty", "game:\n  prefix:\n  exe: x\n", std::nullopt},
      {"relative", "game:\n  prefix: Games/wow\n", std::nullopt},
      {"not under game", "prefix: /top\nwine:\n  prefix: /wine\n",
       std::nullopt},
      {"deeper under game", "game:\n  exe: x\n  opts:\n    prefix: /deep\n",
       std::nullopt},
      {"a later null replaces", "game:\n  prefix: /one\n  prefix: null\n",
       std::nullopt},
      {"block scalar", "game:\n  prefix: |\n    /pfx\n", std::nullopt},
      {"flow", "game:\n  prefix: [/pfx]\n", std::nullopt},
      {"a line break inside", "game:\n  prefix: /a\n\n    b\n", std::nullopt},
      {"unterminated quotes", "game:\n  prefix: \"/pfx\n", std::nullopt},
      {"text after quotes", "game:\n  prefix: '/pfx' x\n", std::nullopt},
      {"a key that only starts with prefix", "game:\n  prefixes: /pfx\n",
       std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LutrisGamePrefix(c.yml, "/home/me"), c.want) << c.what;
  }
  // With no home folder known, "~/x" must give nothing; replacing "~" by the empty string would
  // wrongly yield the absolute path "/x".
  EXPECT_EQ(LutrisGamePrefix("game:\n  prefix: ~/x\n", ""), std::nullopt);
}

// The files are written with b before a, so the expected order cannot come from the order of
// creation.
TEST(LutrisConfigTest, ConfigurationsInFolderAndNameOrder) {
  TempDir dir;
  dir.Write("data/b.yml", "game:\n  prefix: /b\n");
  dir.Write("data/a.yml", "game:\n  prefix: /a\n");
  // Holds a usable prefix, so only its ending keeps /bak out of the result.
  dir.Write("data/c.yml.bak", "game:\n  prefix: /bak\n");
  dir.Write("data/d.yml", "name: no prefix\n");
  // Well-formed, but 18 bytes past the bound: 17 before the filler and the line end after it.
  dir.Write("data/e.yml", "game:\n  prefix: /" +
                              std::string(kLauncherRecordMaxBytes, 'x') + "\n");
  // In byte order "Z" sorts before "a", so /z coming last shows that the order of the folders goes
  // before the order of the names.
  dir.Write("config/Z.yml", "game:\n  prefix: /z\n");
  const std::vector<std::string> dirs = {
      dir.Native("data"), dir.Native("missing"), dir.Native("config")};
  EXPECT_EQ(LutrisConfigPrefixes(dirs, "/home/me"),
            (std::vector<std::string>{"/a", "/b", "/z"}));
}

// An empty section selects the top level, so the same key indented under "x:" does not count. An
// empty quoted text is a valid scalar but not an absolute path, and gives nullopt like null does.
TEST(YamlPathEntryTest, TopLevelKey) {
  struct Case {
    const char* what;
    std::string yml;
    std::optional<std::string> want;
  } cases[] = {
      {"plain", "custom_bottles_path: /mnt/games/bottles\nx: 1\n",
       "/mnt/games/bottles"},
      {"quoted with a space", "a: b\ncustom_bottles_path: '/mnt/my games'\n",
       "/mnt/my games"},
      {"folded", "custom_bottles_path: /mnt/a\n  b\nnext: 1\n", "/mnt/a b"},
      {"home", "custom_bottles_path: ~/B\n", "/home/me/B"},
      {"nested is not top level", "x:\n  custom_bottles_path: /nested\n",
       std::nullopt},
      {"empty", "custom_bottles_path: ''\n", std::nullopt},
      {"null", "custom_bottles_path: null\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(YamlPathEntry(c.yml, "", "custom_bottles_path", "/home/me"),
              c.want)
        << c.what;
  }
}

TEST(BottlesTest, CustomFolder) {
  // Only the "doc" part after the user's number marks a portal path; the next check keeps another
  // path under the same /run/user/1000.
  EXPECT_EQ(BottlesCustomFolder("custom_bottles_path: /run/user/1000/doc/"
                                "ab12/bottles\n",
                                "/home/me"),
            std::nullopt);
  EXPECT_EQ(BottlesCustomFolder("custom_bottles_path: /run/user/1000/x\n",
                                "/home/me"),
            "/run/user/1000/x");
}

TEST(BottlesTest, FoldersOfEachInstallation) {
  // The custom folder must be an absolute POSIX path, as Bottles, a Linux
  // program, writes it.
  if (NativePathStyle() == PathStyle::kWindows) {
    GTEST_SKIP() << "Bottles' folders are POSIX paths";
  }
  TempDir dir;
  const std::string custom = dir.Native("sd card/bottles");
  // The custom folder has to exist, as a name that leads to no folder is left out of the list. The
  // space in "sd card" also takes an unquoted YAML value with a space through the whole path.
  std::filesystem::create_directories(custom);
  dir.Write("native/data.yml", "custom_bottles_path: " + custom + "\n");
  // "gone" is never created, so this installation adds only its default folder.
  dir.Write("flatpak/data.yml",
            "custom_bottles_path: " + dir.Native("gone") + "\n");
  // An opened list with a control character in it: the settings give no custom folder, but the
  // installation's default folder still counts.
  dir.Write("broken/data.yml", "custom_bottles_path: [\x01\n");
  dir.Write("big/data.yml", "custom_bottles_path: " + custom + "\n# " +
                                std::string(kLauncherRecordMaxBytes, 'x'));
  // None of the default folders is created here, yet each is expected, even the one under
  // "missing": they are listed without a check that they exist.
  EXPECT_EQ(BottlesFolders({dir.Native("native"), dir.Native("flatpak"),
                            dir.Native("broken"), dir.Native("big"),
                            dir.Native("missing")},
                           "/home/me"),
            (std::vector<std::string>{
                custom, dir.Native("native/bottles"),
                dir.Native("flatpak/bottles"), dir.Native("broken/bottles"),
                dir.Native("big/bottles"), dir.Native("missing/bottles")}));
}

// The sample also has "version" and "explicit" at the top level, whose values are not objects;
// they must be passed over without spoiling the game beside them.
TEST(HeroicTest, GamePrefixes) {
  // A configuration as Heroic writes it for a game added by hand.
  const std::string added =
      "{\n"
      "  \"wow-retail\": {\n"
      "    \"autoInstallDxvk\": true,\n"
      "    \"winePrefix\": \"/home/me/Games/Heroic/Prefixes/default/World of "
      "Warcraft\",\n"
      "    \"wineVersion\": {\"bin\": \"/usr/bin/wine\", \"name\": \"Wine\", "
      "\"type\": \"wine\"}\n"
      "  },\n"
      "  \"version\": \"v0\",\n"
      "  \"explicit\": true\n"
      "}\n";
  // A repeated key takes its last value, as in the YAML reader. Key names are matched by exact
  // case, so "wineprefix" gives nothing, and a path with a NUL inside is dropped. The "broken" row
  // lacks only its last brace: the prefix before it is complete, but a text that does not parse as
  // a whole yields none.
  struct Case {
    const char* what;
    std::string json;
    std::vector<std::string> want;
  } cases[] = {
      {"Heroic's own",
       added,
       {"/home/me/Games/Heroic/Prefixes/default/World of Warcraft"}},
      {"two games, home, cleaned",
       R"({"a": {"winePrefix": "~/P/a/"}, "b": {"winePrefix": "/p//b"}})",
       {"/home/me/P/a", "/p/b"}},
      {"the last of a repeated key",
       R"({"a": {"winePrefix": "/one", "winePrefix": "/two"}})",
       {"/two"}},
      {"unicode escapes",
       R"({"a": {"winePrefix": "/W\u00f6rld"}})",
       {"/W\xc3\xb6rld"}},
      {"relative, empty, not a text, NUL",
       R"({"a": {"winePrefix": "rel"}, "b": {"winePrefix": ""},
           "c": {"winePrefix": 1}, "d": {"winePrefix": "/x\u0000y"},
           "e": {"wineprefix": "/case"}})",
       {}},
      {"not an object", R"(["/a"])", {}},
      {"broken", R"({"a": {"winePrefix": "/a"})", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HeroicGamePrefixes(c.json, "/home/me"), c.want) << c.what;
  }
}

TEST(HeroicTest, ConfigurationsInFolderAndNameOrder) {
  TempDir dir;
  dir.Write("native/b.json", R"({"b": {"winePrefix": "/b"}})");
  dir.Write("native/a.json", R"({"a": {"winePrefix": "/a"}})");
  dir.Write("native/c.json.bak", R"({"c": {"winePrefix": "/bak"}})");
  dir.Write("native/d.json", "{");
  // The raw string ends with the quote that opens the "pad" value, and the text after the filler
  // closes it. The JSON is therefore valid and only its size keeps /e out.
  dir.Write("native/e.json", R"({"e": {"winePrefix": "/e", "pad": ")" +
                                 std::string(kLauncherRecordMaxBytes, 'x') +
                                 "\"}}");
  dir.Write("flatpak/z.json", R"({"z": {"winePrefix": "/z"}})");
  EXPECT_EQ(HeroicConfigPrefixes({dir.Native("native"), dir.Native("gone"),
                                  dir.Native("flatpak")},
                                 "/home/me"),
            (std::vector<std::string>{"/a", "/b", "/z"}));
}

TEST(SteamTest, LibraryFolders) {
  // As Steam writes it since 2021: the Steam folder itself and an SD card.
  const std::string current =
      "\"libraryfolders\"\n"
      "{\n"
      "\t\"0\"\n"
      "\t{\n"
      "\t\t\"path\"\t\t\"/home/deck/.local/share/Steam\"\n"
      "\t\t\"label\"\t\t\"\"\n"
      "\t\t\"contentid\"\t\t\"4512512523427416522\"\n"
      "\t\t\"totalsize\"\t\t\"0\"\n"
      "\t\t\"apps\"\n"
      "\t\t{\n"
      "\t\t\t\"228980\"\t\t\"326407568\"\n"
      "\t\t}\n"
      "\t}\n"
      "\t\"1\"\n"
      "\t{\n"
      "\t\t\"path\"\t\t\"/run/media/mmcblk0p1\"\n"
      "\t\t\"label\"\t\t\"SD card\"\n"
      "\t}\n"
      "}\n";
  std::string deep = "libraryfolders { 0 { path /a } }";
  // Each round adds 4 bytes, about 400,000 in all, which is under the record bound: a file nested
  // this deep would pass the size check, so the parser itself has to cope with the depth. The
  // blocks are never closed, so the complete /a at the start is given up too.
  for (int i = 0; i < 100000; ++i) deep += " k {";
  // Keys match without regard to case: "LibraryFolders" and "PATH" both count. After C++ escaping,
  // the file text \"q\" \\b reads as "q" \b. A path counts only directly in a numbered entry, so
  // the ones under "x" and "apps" do not. An error anywhere, even a stray close after a complete
  // list, empties the whole result.
  struct Case {
    const char* what;
    std::string vdf;
    std::vector<std::string> want;
  } cases[] = {
      {"Steam's own",
       current,
       {"/home/deck/.local/share/Steam", "/run/media/mmcblk0p1"}},
      {"the form before 2021",
       "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1700000000\"\n"
       "\t\"ContentStatsID\"\t\t\"-1\"\n\t\"1\"\t\t\"/mnt/games/Steam\"\n}\n",
       {"/mnt/games/Steam"}},
      {"escapes, comments, conditions, unquoted tokens",
       "// written by Steam\nlibraryfolders {\n 0 { path \"/a \\\"q\\\" "
       "\\\\b\" [$LINUX] }\n 1 { \"PATH\" \"/c/../d/\" }\n}\n",
       {"/a \"q\" \\b", "/d"}},
      {"each once", "libraryfolders { 0 { path /x } 1 { path /x } }", {"/x"}},
      {"relative and empty left out",
       "libraryfolders { 0 { path rel } 1 { path \"\" } 2 { path /ok } }",
       {"/ok"}},
      {"path in other places left out",
       "other { 0 { path /no } } libraryfolders { x { path /no } 0 { apps { "
       "path /no } } }",
       {}},
      {"unterminated string", "libraryfolders { 0 { path \"/a } }", {}},
      {"a block left open", "libraryfolders { 0 { path /a }", {}},
      {"a stray close", "libraryfolders { 0 { path /a } } }", {}},
      {"a block without a key", "{ 0 { path /a } }", {}},
      {"a key without a value", "libraryfolders { 0 { path } }", {}},
      {"nested far deeper than any library list", deep, {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SteamLibraryFolders(c.vdf), c.want) << c.what;
  }
}

// IDs are compared as text, not as numbers: "10" comes before "2" because "1" sorts before "2".
TEST(SteamTest, ProtonPrefixesInIdOrder) {
  TempDir dir;
  dir.Write("lib/steamapps/compatdata/2/pfx/system.reg", "");
  dir.Write("lib/steamapps/compatdata/10/pfx/system.reg", "");
  // A plain file among the ID folders has no pfx inside and must not turn into a prefix.
  dir.Write("lib/steamapps/compatdata/file", "");
  const std::string lib = dir.Native("lib");
  EXPECT_EQ(ProtonPrefixes(lib),
            (std::vector<std::string>{lib + "/steamapps/compatdata/10/pfx",
                                      lib + "/steamapps/compatdata/2/pfx"}));
  // A library that is not there, such as one on a removed drive, gives an empty list.
  EXPECT_TRUE(ProtonPrefixes(dir.Native("none")).empty());
}

}  // namespace
}  // namespace fraymark
