#include "text/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fraymark {
namespace {

constexpr PathStyle kPosix = PathStyle::kPosix;
constexpr PathStyle kWin = PathStyle::kWindows;

struct PathCase {
  std::string in;
  std::string want;
};

// Writes a case's '/' separators as '\\' for the Windows tables.
std::string Win(std::string p) {
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

// Cases whose answer is the same for both styles once the separator is
// taken into account.
const PathCase kCleanShared[] = {
    // Already clean.
    {"abc", "abc"},
    {"abc/def", "abc/def"},
    {".", "."},
    {"..", ".."},
    {"../../abc", "../../abc"},
    {"/abc", "/abc"},
    {"/", "/"},
    {"", "."},
    // Trailing and doubled separators.
    {"abc/", "abc"},
    {"a/b/c/", "a/b/c"},
    {"./", "."},
    {"../../", "../.."},
    {"/abc/", "/abc"},
    {"abc//def//ghi", "abc/def/ghi"},
    // "." and ".." elements.
    {"abc/./def", "abc/def"},
    {"/./abc/def", "/abc/def"},
    {"abc/.", "abc"},
    {"abc/def/ghi/../jkl", "abc/def/jkl"},
    {"abc/def/../ghi/../jkl", "abc/jkl"},
    {"abc/def/../..", "."},
    {"/abc/def/../..", "/"},
    {"abc/def/../../..", ".."},
    {"/abc/def/../../..", "/"},
    {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
    {"/../abc", "/abc"},
    {"a/../b:/../../c", "../c"},
    {"abc/./../def", "def"},
    {"abc//./../def", "def"},
    {"abc/../../././../def", "../../def"},
    {".../a/..", "..."},
    {"a/..b/c", "a/..b/c"},
};

TEST(PathTest, CleanSharedRules) {
  for (const auto& c : kCleanShared) {
    EXPECT_EQ(CleanPath(c.in, kPosix), c.want) << "posix: " << c.in;
    EXPECT_EQ(CleanPath(c.in, kWin), Win(c.want)) << "windows: " << c.in;
    EXPECT_EQ(CleanPath(Win(c.in), kWin), Win(c.want)) << "windows: " << c.in;
  }
}

TEST(PathTest, CleanPosix) {
  const PathCase cases[] = {
      {"//abc", "/abc"},
      {"///abc", "/abc"},
      {"//abc//", "/abc"},
      // Backslashes and colons are ordinary characters.
      {R"(a\b/../c)", "c"},
      {R"(C:\Games\WoW\)", R"(C:\Games\WoW\)"},
      {"c:/..", "."},
      {"/home/u/.wine/drive_c/../drive_c/Program Files (x86)/",
       "/home/u/.wine/drive_c/Program Files (x86)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.in, kPosix), c.want) << c.in;
  }
}

TEST(PathTest, CleanWindows) {
  const PathCase cases[] = {
      // Drive letters.
      {"c:", "c:."},
      {R"(c:\)", R"(c:\)"},
      {"c:/", R"(c:\)"},
      {R"(c:\abc)", R"(c:\abc)"},
      {"C:foo", "C:foo"},
      {R"(c:abc\..\..\.\.\..\def)", R"(c:..\..\def)"},
      {R"(c:\abc\def\..\..)", R"(c:\)"},
      {R"(C:\..)", R"(C:\)"},
      {R"(c:\..\abc)", R"(c:\abc)"},
      {R"(c:..\abc)", R"(c:..\abc)"},
      {R"(c:\b:\..\..\..\d)", R"(c:\d)"},
      // The configured game folder written in other ways.
      {"C:/Program Files (x86)/World of Warcraft/",
       R"(C:\Program Files (x86)\World of Warcraft)"},
      {R"(C:\Program Files (x86)\\World of Warcraft\.\)",
       R"(C:\Program Files (x86)\World of Warcraft)"},
      {R"(D:\Games\World of Warcraft\_retail_\..)",
       R"(D:\Games\World of Warcraft)"},
      // Rooted paths without a drive.
      {R"(\)", R"(\)"},
      {"/", R"(\)"},
      {R"(\a\..\..\b)", R"(\b)"},
      // UNC shares keep their root.
      {R"(\\host\share\foo\..\bar)", R"(\\host\share\bar)"},
      {"//host/share/foo/../baz", R"(\\host\share\baz)"},
      {R"(\\host\share\foo\..\..\..\..\bar)", R"(\\host\share\bar)"},
      {R"(\\host\share\..\x)", R"(\\host\share\x)"},
      {R"(\\host\share\..)", R"(\\host\share\)"},
      {R"(\\host\share)", R"(\\host\share)"},
      {"//host/share/", R"(\\host\share\)"},
      {R"(\\a\b\..\c)", R"(\\a\b\c)"},
      {"//abc", R"(\\abc)"},
      {"///abc", R"(\\\abc)"},
      {"//abc//", R"(\\abc\\)"},
      // A ".." inside what would be the volume makes it no volume.
      {R"(\\i\..\c$)", R"(\c$)"},
      {R"(\\i\..\i\c$)", R"(\i\c$)"},
      {R"(\\..\..\a)", R"(\a)"},
      {"//../../a", R"(\a)"},
      // Device paths.
      {R"(\\?\UNC\host\share\foo\..\..\..\..\bar)",
       R"(\\?\UNC\host\share\bar)"},
      {R"(\??\UNC\host\share\foo\..\..\..\..\bar)",
       R"(\??\UNC\host\share\bar)"},
      {R"(\\.\C:\a\..\..\..\..\bar)", R"(\\.\C:\bar)"},
      {R"(\\.\C:\\\\a)", R"(\\.\C:\a)"},
      {R"(\\?\C:\)", R"(\\?\C:\)"},
      {R"(\\?\C:\a)", R"(\\?\C:\a)"},
      {"//./", R"(\\.\)"},
      // A relative path never becomes a drive or device path.
      {R"(.\c:)", R"(.\c:)"},
      {R"(.\c:\foo)", R"(.\c:\foo)"},
      {R"(.\c:foo)", R"(.\c:foo)"},
      {"a/../c:", R"(.\c:)"},
      {R"(a\..\c:)", R"(.\c:)"},
      {"a/../c:/a", R"(.\c:\a)"},
      {"a/../../c:", R"(..\c:)"},
      {"foo:bar", "foo:bar"},
      {R"(/a/../??/a)", R"(\.\??\a)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.in, kWin), c.want) << c.in;
    // A clean path stays as it is.
    EXPECT_EQ(CleanPath(c.want, kWin), c.want) << c.want;
  }
  // As in Go, the colon check also sees bytes that a later ".." took back
  // once the output had differed from the input; the result stays an
  // equivalent relative path.
  EXPECT_EQ(CleanPath("./ab:c/../x", kWin), R"(.\x)");
  EXPECT_EQ(CleanPath("ab:c/../x", kWin), "x");
}

struct JoinCase {
  std::vector<std::string> parts;
  std::string want;
};

TEST(PathTest, JoinSharedRules) {
  const JoinCase cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"", ""}, ""},
      {{"/"}, "/"},
      {{"a"}, "a"},
      {{"a", "b"}, "a/b"},
      {{"a", ""}, "a"},
      {{"", "b"}, "b"},
      {{"a", "", "b"}, "a/b"},
      {{"/", "a"}, "/a"},
      {{"/", "a/b"}, "/a/b"},
      {{"/", ""}, "/"},
      {{"/a", "b"}, "/a/b"},
      {{"a", "/b"}, "a/b"},
      {{"/a", "/b"}, "/a/b"},
      {{"a/", "b"}, "a/b"},
      {{"a/", ""}, "a"},
      {{"/", "a", "b"}, "/a/b"},
      {{"a", "..", "..", "b"}, "../b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPath(c.parts, kPosix), c.want) << "posix";
    EXPECT_EQ(JoinPath(c.parts, kWin), Win(c.want)) << "windows";
  }
  EXPECT_EQ(JoinPath({"//", "a"}, kPosix), "/a");
}

TEST(PathTest, JoinWindows) {
  const JoinCase cases[] = {
      {{"directory", "file"}, R"(directory\file)"},
      {{R"(C:\Windows\)", "System32"}, R"(C:\Windows\System32)"},
      {{R"(C:\Windows\)", ""}, R"(C:\Windows)"},
      {{R"(C:\)", "Windows"}, R"(C:\Windows)"},
      // A drive without separator stays relative to that drive.
      {{"C:", "a"}, "C:a"},
      {{"C:", R"(a\b)"}, R"(C:a\b)"},
      {{"C:", "a", "b"}, R"(C:a\b)"},
      {{"C:", "", "b"}, "C:b"},
      {{"C:", "", "", "b"}, "C:b"},
      {{"C:", ""}, "C:."},
      {{"C:", "", ""}, "C:."},
      {{"C:", R"(\a)"}, R"(C:\a)"},
      {{"C:", "", R"(\a)"}, R"(C:\a)"},
      {{"C:.", "a"}, "C:a"},
      {{"C:a", "b"}, R"(C:a\b)"},
      {{"C:a", "b", "d"}, R"(C:a\b\d)"},
      // UNC shares.
      {{R"(\\host\share)", "foo"}, R"(\\host\share\foo)"},
      {{R"(\\host\share\foo)"}, R"(\\host\share\foo)"},
      {{"//host/share", "foo/bar"}, R"(\\host\share\foo\bar)"},
      {{R"(\\?\C:)", "a"}, R"(\\?\C:\a)"},
      // Separators at the joints never make a UNC path.
      {{R"(\)"}, R"(\)"},
      {{R"(\)", ""}, R"(\)"},
      {{R"(\)", "a"}, R"(\a)"},
      {{R"(\\)", "a"}, R"(\\a)"},
      {{R"(\)", "a", "b"}, R"(\a\b)"},
      {{R"(\\)", "a", "b"}, R"(\\a\b)"},
      {{R"(\)", R"(\\a\b)", "c"}, R"(\a\b\c)"},
      {{R"(\\a)", "b", "c"}, R"(\\a\b\c)"},
      {{R"(\\a\)", "b", "c"}, R"(\\a\b\c)"},
      {{"//", "a"}, R"(\\a)"},
      {{R"(a:\b\c)", R"(x\..\y:\..\..\z)"}, R"(a:\b\z)"},
      {{R"(\)", R"(??\a)"}, R"(\.\??\a)"},
      // Joining must not produce a drive out of relative parts.
      {{R"(..\.)", "C:"}, R"(..\C:)"},
      {{"..", "C:"}, R"(..\C:)"},
      {{".", ":"}, R"(.\:)"},
      {{".", "C:"}, R"(.\C:)"},
      {{".", "C:/a/b/../c"}, R"(.\C:\a\c)"},
      {{".", R"(\C:)"}, R"(.\C:)"},
      {{R"(C:\)", "."}, R"(C:\)"},
      {{R"(C:\)", R"(C:\)"}, R"(C:\C:)"},
      {{"C", ":"}, R"(C\:)"},
      {{R"(\.)", "C:"}, R"(\C:)"},
      {{R"(\)", "C:"}, R"(\C:)"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& p : c.parts) shown += "[" + p + "]";
    EXPECT_EQ(JoinPath(c.parts, kWin), c.want) << shown;
  }
}

TEST(PathTest, JoinSearchPatternsGiveOneCleanForm) {
  const std::vector<std::string> tail = {
      "_retail_", "WTF", "Account", "*", "SavedVariables", "Fraymark.lua"};
  const std::string want =
      R"(C:\Program Files (x86)\World of Warcraft\_retail_\WTF\Account\*)"
      R"(\SavedVariables\Fraymark.lua)";
  for (const char* base : {R"(C:\Program Files (x86)\World of Warcraft)",
                           R"(C:\Program Files (x86)\World of Warcraft\)",
                           "C:/Program Files (x86)/World of Warcraft",
                           "C:/Program Files (x86)/World of Warcraft/",
                           R"(C:\Program Files (x86)\\World of Warcraft\.)"}) {
    std::vector<std::string> parts = {base};
    parts.insert(parts.end(), tail.begin(), tail.end());
    EXPECT_EQ(JoinPath(parts, kWin), want) << base;
  }
  // A drive root as the base folder.
  EXPECT_EQ(JoinPath({R"(E:\)", "WTF", "Account", "*"}, kWin),
            R"(E:\WTF\Account\*)");
  EXPECT_EQ(JoinPath({"/home/u/wow/", "_retail_", "WTF"}, kPosix),
            "/home/u/wow/_retail_/WTF");
  EXPECT_EQ(JoinPath({"/", "WTF", "Account", "*"}, kPosix), "/WTF/Account/*");
}

TEST(PathTest, DirName) {
  const PathCase shared[] = {
      {"", "."},         {".", "."},         {"/.", "/"},
      {"/", "/"},        {"/foo", "/"},      {"x/", "x"},
      {"abc", "."},      {"abc/def", "abc"}, {"a/b/.x", "a/b"},
      {"a/b/c.", "a/b"}, {"a/b/c.x", "a/b"}, {"a//b//c", "a/b"},
      {"a/b/../c", "a"},
  };
  for (const auto& c : shared) {
    EXPECT_EQ(DirName(c.in, kPosix), c.want) << "posix: " << c.in;
    EXPECT_EQ(DirName(c.in, kWin), Win(c.want)) << "windows: " << c.in;
  }
  EXPECT_EQ(DirName("////", kPosix), "/");
  EXPECT_EQ(DirName(R"(C:\a\b)", kPosix), ".");

  const PathCase win[] = {
      {R"(c:\)", R"(c:\)"},
      {"c:.", "c:."},
      {"C:", "C:."},
      {R"(c:\a\b)", R"(c:\a)"},
      {R"(c:a\b)", "c:a"},
      {R"(c:a\b\c)", R"(c:a\b)"},
      {"C:/Games/WoW/FraymarkUploader.exe", R"(C:\Games\WoW)"},
      {R"(\\host\share)", R"(\\host\share)"},
      {R"(\\host\share\)", R"(\\host\share\)"},
      {R"(\\host\share\a)", R"(\\host\share\)"},
      {R"(\\host\share\a\b)", R"(\\host\share\a)"},
      {R"(\\\\)", R"(\\\\)"},
  };
  for (const auto& c : win) {
    EXPECT_EQ(DirName(c.in, kWin), c.want) << c.in;
  }
}

TEST(PathTest, WalkingUpEndsAtARootWhoseParentIsItself) {
  struct Case {
    std::string start;
    PathStyle style;
    std::vector<std::string> chain;  // start's folder, then each parent
  };
  const Case cases[] = {
      {R"(C:\WoW\_retail_\Interface\uploader.exe)",
       kWin,
       {R"(C:\WoW\_retail_\Interface)", R"(C:\WoW\_retail_)", R"(C:\WoW)",
        R"(C:\)"}},
      {R"(E:\uploader.exe)", kWin, {R"(E:\)"}},
      {R"(\\nas\games\WoW\uploader.exe)",
       kWin,
       {R"(\\nas\games\WoW)", R"(\\nas\games\)"}},
      {"/opt/wow/uploader", kPosix, {"/opt/wow", "/opt", "/"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    std::string dir = DirName(c.start, c.style);
    for (int i = 0; i < 16; ++i) {
      got.push_back(dir);
      const std::string parent = DirName(dir, c.style);
      if (parent == dir) break;
      dir = parent;
    }
    EXPECT_EQ(got, c.chain) << c.start;
  }
}

TEST(PathTest, BaseName) {
  const PathCase shared[] = {
      {"", "."},        {".", "."},         {"/.", "."},
      {"/", "/"},       {"////", "/"},      {"x/", "x"},
      {"abc", "abc"},   {"abc/def", "def"}, {"a/b/.x", ".x"},
      {"a/b/c.", "c."}, {"a/b/c.x", "c.x"},
  };
  for (const auto& c : shared) {
    EXPECT_EQ(BaseName(c.in, kPosix), c.want) << "posix: " << c.in;
    EXPECT_EQ(BaseName(c.in, kWin), Win(c.want)) << "windows: " << c.in;
  }
  EXPECT_EQ(BaseName(R"(C:\a\b)", kPosix), R"(C:\a\b)");

  const PathCase win[] = {
      {R"(c:\)", R"(\)"},
      {"c:", R"(\)"},
      {"c:.", "."},
      {R"(c:\a\b)", "b"},
      {R"(c:a\b)", "b"},
      {R"(c:a\b\c)", "c"},
      {"c:/a/b/", "b"},
      {R"(\\host\share\)", R"(\)"},
      {R"(\\host\share\a)", "a"},
      {R"(\\host\share\a\b)", "b"},
      // The account folder's name, two levels above the file.
      {R"(C:\WoW\_retail_\WTF\Account\MYACCOUNT#1)", "MYACCOUNT#1"},
  };
  for (const auto& c : win) {
    EXPECT_EQ(BaseName(c.in, kWin), c.want) << c.in;
  }
}

}  // namespace
}  // namespace fraymark
