#include "discovery/winereg.h"

#include <gtest/gtest.h>

#include <array>

#include "testing/testutil.h"

namespace fraymark {
namespace {

using testing::TempDir;

// Lines as Wine 8 writes them: each value set with `wine reg add` in a
// throwaway 64-bit prefix, then copied from its system.reg.
constexpr std::string_view kHead =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to REGISTRY\\\\Machine\n"
    "\n"
    "#arch=win64\n"
    "\n";
constexpr std::string_view kGame =
    "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\World of Warcraft]"
    " 1797512752\n"
    "#time=1dd8e27585c2262\n"
    "\"InstallPath\"=\"D:\\\\Games\\\\World of Warcraft\\\\_retail_\\\\\"\n"
    "\n";
constexpr std::string_view kUninstall =
    "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\"
    "Uninstall\\\\World of Warcraft] 1797512767\n"
    "#time=1dd8e2761062bb0\n"
    "\"DisplayName\"=\"World of Warcraft\"\n"
    "\"InstallLocation\"=\"D:\\\\Games\\\\World of Warcraft\"\n"
    "\n";
// One key holding a value of every kind.
constexpr std::string_view kKinds =
    "[Software\\\\Wow6432Node\\\\FraymarkFixture] 1797512793\n"
    "#time=1dd8e277050e5d8\n"
    "@=\"default value\"\n"
    "\"Binary\"=hex:43,3a,5c\n"
    "\"Dword\"=dword:00000007\n"
    "\"Empty\"=\"\"\n"
    "\"Expand\"=str(2):\"%ProgramFiles(x86)%\\\\World of Warcraft\"\n"
    "\"HexNext\"=\"D:\\\\\\x00f6a\\\\\\xd83c\\xdfae1\\\\x\"\n"
    "\"Multi\"=str(7):\"C:\\\\a\\0D:\\\\b\\0\"\n"
    "\"Quote\"=\"C:\\\\odd \\\"quoted\\\" [x] folder\"\n"
    "\"Tab\"=\"C:\\\\tab\\tx\"\n"
    "\"Unicode\"=\"E:\\\\Spiele\\\\W\\xf6rld of Warcraft "
    "\\x9b54\\x517d\\\\_retail_\\\\\"\n"
    "\n"
    "[Software\\\\Wow6432Node\\\\FraymarkFixture\\\\Sub \\[Key\\] \"q\"]"
    " 1797512791\n"
    "#time=1dd8e276f3c847c\n"
    "\"InstallPath\"=\"C:\\\\sub\"\n"
    "\n"
    "[Software\\\\Wow6432Node\\\\Microsoft\\\\Clients] 1797512732\n"
    "#time=1dd8e274c3b4238\n"
    "#link\n"
    "\"SymbolicLinkValue\"=hex(6):5c,00,52,00,65,00,67,00,69,00,73,00,74,00,"
    "72,00,79,\\\n"
    "  00,5c,00,4d,00,61,00,63,00,68,00,69,00,6e,00,65,00,5c,00,53,00,6f,00,"
    "66,00,\\\n"
    "  00,66,00,74,00,5c,00,43,00,6c,00,69,00,65,00,6e,00,74,00,73,00\n"
    "\n";
// The game's key after `wine reg add ... /t REG_DWORD` replaced the value.
constexpr std::string_view kGameDword =
    "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\World of Warcraft]"
    " 1797512802\n"
    "#time=1dd8e2775c76e2e\n"
    "\"InstallPath\"=dword:00000001\n"
    "\n";

constexpr std::array<WineRegValueRef, 2> kGameValues = {{
    {"SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft",
     "InstallPath"},
    {"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
     "World of Warcraft",
     "InstallLocation"},
}};

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

TEST(WineRegistryTest, TheGameKeysInFilesAsWineWritesThem) {
  using Values = std::vector<std::optional<std::string>>;
  const std::string game = "D:\\Games\\World of Warcraft\\_retail_\\";
  const std::string root = "D:\\Games\\World of Warcraft";
  struct Case {
    const char* what;
    std::string text;
    Values want;
  } cases[] = {
      {"both", Join({kHead, kKinds, kGame, kUninstall}), {game, root}},
      {"both, CRLF line ends",
       [] {
         std::string crlf;
         for (char c : Join({kHead, kGame, kUninstall})) {
           if (c == '\n') crlf += '\r';
           crlf += c;
         }
         return crlf;
       }(),
       {game, root}},
      {"no last line end",
       Join({kHead, kUninstall.substr(0, kUninstall.size() - 2)}),
       {std::nullopt, root}},
      {"neither key", Join({kHead, kKinds}), {std::nullopt, std::nullopt}},
      {"value of another type",
       Join({kHead, kGameDword, kUninstall}),
       {std::nullopt, root}},
      {"the later line wins",
       Join({kHead, kGame, kGameDword}),
       {std::nullopt, std::nullopt}},
      {"not a registry file",
       Join({kGame, kUninstall}),
       {std::nullopt, std::nullopt}},
      {"user.reg's header",
       Join({"WINE REGISTRY Version 1\n", kGame}),
       {std::nullopt, std::nullopt}},
      {"names in another case",
       Join({kHead,
             "[software\\\\wow6432node\\\\BLIZZARD ENTERTAINMENT\\\\world of "
             "warcraft] 1\n\"installpath\"=\"C:\\\\x\"\n"}),
       {"C:\\x", std::nullopt}},
      {"a key below the game's key does not count",
       Join({kHead,
             "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\World of "
             "Warcraft\\\\Sub] 1\n\"InstallPath\"=\"C:\\\\x\"\n"}),
       {std::nullopt, std::nullopt}},
      {"a value after the section ended",
       Join({kHead, kGame.substr(0, kGame.find('"')),
             "[Software\\\\Other] 1\n\"InstallPath\"=\"C:\\\\x\"\n"}),
       {std::nullopt, std::nullopt}},
      {"unterminated or trailing text is not Wine's",
       Join({kHead, kGame.substr(0, kGame.find('"')),
             "\"InstallPath\"=\"C:\\\\x\n"
             "\"InstallPath\"=\"C:\\\\y\" junk\n"}),
       {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScanWineRegistry(c.text, kGameValues), c.want) << c.what;
  }
}

TEST(WineRegistryTest, EveryKindOfValue) {
  const std::string text = Join({kHead, kKinds});
  struct Case {
    std::string_view key;
    std::string_view name;
    std::optional<std::string> want;
  } cases[] = {
      {"Software\\Wow6432Node\\FraymarkFixture", "", "default value"},
      {"Software\\Wow6432Node\\FraymarkFixture", "Binary", std::nullopt},
      {"Software\\Wow6432Node\\FraymarkFixture", "Dword", std::nullopt},
      {"Software\\Wow6432Node\\FraymarkFixture", "Empty", ""},
      {"Software\\Wow6432Node\\FraymarkFixture", "Expand",
       "%ProgramFiles(x86)%\\World of Warcraft"},
      // A hex escape takes at most four digits; a pair of surrogates is one
      // character.
      {"Software\\Wow6432Node\\FraymarkFixture", "HexNext",
       "D:\\\xc3\xb6"
       "a\\\xf0\x9f\x8e\xae"
       "1\\x"},
      {"Software\\Wow6432Node\\FraymarkFixture", "Multi", std::nullopt},
      {"Software\\Wow6432Node\\FraymarkFixture", "quote",
       "C:\\odd \"quoted\" [x] folder"},
      {"Software\\Wow6432Node\\FraymarkFixture", "Tab", "C:\\tab\tx"},
      {"Software\\Wow6432Node\\FraymarkFixture", "Unicode",
       "E:\\Spiele\\W\xc3\xb6rld of Warcraft \xe9\xad\x94\xe5\x85\xbd\\"
       "_retail_\\"},
      {"Software\\Wow6432Node\\FraymarkFixture", "Missing", std::nullopt},
      {"Software\\Wow6432Node\\FraymarkFixture\\Sub [Key] \"q\"", "InstallPath",
       "C:\\sub"},
      {"Software\\Wow6432Node\\Microsoft\\Clients", "SymbolicLinkValue",
       std::nullopt},
  };
  for (const Case& c : cases) {
    const WineRegValueRef ref[] = {{c.key, c.name}};
    EXPECT_EQ(ScanWineRegistry(text, ref)[0], c.want) << c.name;
  }
}

TEST(WineRegistryTest, EscapesAsWineReadsThem) {
  struct Case {
    std::string_view quoted;
    std::optional<std::string> text;
    size_t length;
  } cases[] = {
      {"\"plain\"", "plain", 7},
      {"\"a\\\\b\\\"c\" rest", "a\\b\"c", 9},
      {"\"\\x41\\x4a\"", "AJ", 10},
      {"\"\\x\"", "x", 4},  // no digits: the letter itself
      {"\"\\x00e9e\"",
       "\xc3\xa9"
       "e",
       9},  // four digits at most
      {"\"\\101\\60\\0x\"", std::string("A0\0x", 4), 12},
      {"\"\\a\\b\\e\\f\\n\\r\\t\\v\\q\"", "\a\b\x1b\f\n\r\t\vq", 20},
      {"\"\\xd800\"", "\xef\xbf\xbd", 8},  // lone high surrogate
      {"\"\\xdc00x\"",
       "\xef\xbf\xbd"
       "x",
       9},  // lone low surrogate
      {"\"\\xd83d\\xde00\"", "\xf0\x9f\x98\x80", 14},
      {"\"\xc3\xa9\"", "\xc3\xa9", 4},  // bytes of the file stay as they are
      {"[a\\]b\\\\c] 17", "a]b\\c", 9},
      {"\"open", std::nullopt, 0},
      {"\"ends in \\", std::nullopt, 0},
      {"x\"", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    auto got = ParseWineRegString(c.quoted);
    ASSERT_EQ(got.has_value(), c.text.has_value()) << c.quoted;
    if (!got) continue;
    EXPECT_EQ(got->text, *c.text) << c.quoted;
    EXPECT_EQ(got->length, c.length) << c.quoted;
  }
}

TEST(WineRegistryTest, FileIsReadInPiecesWithinItsBounds) {
  TempDir dir;
  // Real files are several MB: the game's keys at the end, after a long
  // line and well past the size of one piece.
  std::string filler;
  for (int i = 0; filler.size() < (3u << 20); ++i) {
    filler += "[Software\\\\Filler\\\\" + std::to_string(i) +
              "] 1\n\"InstallPath\"=\"C:\\\\nothing\"\n\n";
  }
  const std::string long_line =
      "\"Long\"=\"" + std::string(kWineRegMaxLineBytes, 'x') + "\"\n";
  const std::string path =
      dir.Write("system.reg",
                Join({kHead, filler, kGame.substr(0, kGame.find('"')),
                      long_line, kGame.substr(kGame.find('"')), kUninstall}));
  auto values = ReadWineRegistryFile(path, kGameValues);
  EXPECT_EQ(values[0], "D:\\Games\\World of Warcraft\\_retail_\\");
  EXPECT_EQ(values[1], "D:\\Games\\World of Warcraft");

  // A line over the bound is skipped whole; a skipped section head ends
  // the section before it.
  const std::string long_value = "\"InstallPath\"=\"C:\\\\" +
                                 std::string(kWineRegMaxLineBytes, 'y') +
                                 "\"\n";
  const std::string long_head =
      "[Software\\\\" + std::string(kWineRegMaxLineBytes, 'z') + "] 1\n";
  const std::string skipped =
      dir.Write("skipped.reg",
                Join({kHead, kGame.substr(0, kGame.find('"')), long_value,
                      kUninstall.substr(0, kUninstall.find('"')), long_head,
                      "\"InstallLocation\"=\"C:\\\\after\"\n"}));
  values = ReadWineRegistryFile(skipped, kGameValues);
  EXPECT_EQ(values[0], std::nullopt);
  EXPECT_EQ(values[1], std::nullopt);

  // A first line over the bound: not a registry file.
  const std::string foreign =
      dir.Write("foreign.reg", std::string(kWineRegMaxLineBytes + 1, 'W') +
                                   "\n" + Join({kGame, kUninstall}));
  values = ReadWineRegistryFile(foreign, kGameValues);
  EXPECT_EQ(values, (std::vector<std::optional<std::string>>{std::nullopt,
                                                             std::nullopt}));

  values = ReadWineRegistryFile(dir.Native("missing.reg"), kGameValues);
  EXPECT_EQ(values, (std::vector<std::optional<std::string>>{std::nullopt,
                                                             std::nullopt}));
}

}  // namespace
}  // namespace fraymark
