#include "discovery/config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/testutil.h"
#include "text/quote.h"

namespace fraymark {
namespace {

using testing::TempDir;

TEST(DecodeConfigTest, AcceptedDocuments) {
  struct Case {
    const char* text;
    Config want;
  } cases[] = {
      {"{}", {}},
      {"null", {}},
      {" \n{\"api_url\": \"http://x\", \"api_key\": \" k \", \"wow_dir\": "
       "\"C:\\\\WoW\"}\n",
       {"http://x", " k ", "C:\\WoW"}},
      {"{\"API_URL\": \"a\", \"Api_Key\": \"b\", \"WOW_dir\": \"c\"}",
       {"a", "b", "c"}},
      // A later member wins, whichever spelling it uses; null keeps.
      {"{\"api_url\": \"a\", \"API_URL\": \"b\", \"api_url\": null}",
       {"b", "", ""}},
      {"{\"comment\": [1, {\"x\": true}], \"api_key\": \"k\"}", {"", "k", ""}},
  };
  for (const auto& c : cases) {
    auto cfg = DecodeConfig(c.text);
    ASSERT_TRUE(cfg.has_value()) << c.text << ": " << cfg.error().message();
    EXPECT_EQ(cfg->api_url, c.want.api_url) << c.text;
    EXPECT_EQ(cfg->api_key, c.want.api_key) << c.text;
    EXPECT_EQ(cfg->wow_dir, c.want.wow_dir) << c.text;
  }
}

TEST(DecodeConfigTest, RejectedDocuments) {
  for (const char* text :
       {"", "  ", "[]", "\"x\"", "5", "true", "{\"api_url\": 5}",
        "{\"wow_dir\": {}}", "{\"api_key\": []}", "{\"api_url\": false}",
        "\xef\xbb\xbf{}", "{} {}", "{\"api_url\": \"a\""}) {
    auto cfg = DecodeConfig(text);
    EXPECT_FALSE(cfg.has_value()) << text;
  }
  auto cfg = DecodeConfig("{\"api_url\": 5}");
  ASSERT_FALSE(cfg.has_value());
  EXPECT_NE(cfg.error().message().find("api_url"), std::string::npos);
  EXPECT_NE(cfg.error().message().find("number"), std::string::npos);
}

TEST(LoadConfigTest, MissingFileIsEmptyAndErrorsNameThePath) {
  TempDir dir;
  auto missing = LoadConfig(dir.Native("nope/config.json"), ConfigEnv{});
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->api_url, "");

  auto folder = LoadConfig(dir.path(), ConfigEnv{});
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(
      folder.error().message().rfind("reading config " + dir.path() + ": ", 0),
      0u)
      << folder.error().message();

  std::string empty = dir.Write("empty.json", "");
  auto bad = LoadConfig(empty, ConfigEnv{});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            "parsing config " + empty + ": unexpected end of JSON input");
  ASSERT_NE(bad.error().cause(), nullptr);
  EXPECT_EQ(bad.error().cause()->message(), "unexpected end of JSON input");
}

// Which config.json is read without -config: beside the executable when it
// exists, else the one in the state folder when that exists.
class ChooseConfigTest : public ::testing::Test {
 protected:
  ChooseConfigTest() {
    env_.style = NativePathStyle();
    env_.exe_path = dir_.Native("bin/FraymarkUploader");
    env_.state_dir = dir_.Native("state/FraymarkUploader");
    std::filesystem::create_directories(dir_.Native("bin"));
    std::filesystem::create_directories(*env_.state_dir);
    beside_ = dir_.Native("bin/config.json");
    in_state_ = dir_.Native("state/FraymarkUploader/config.json");
  }
  TempDir dir_;
  ConfigEnv env_;
  std::string beside_, in_state_;
};

TEST_F(ChooseConfigTest, BesideFirstThenStateFolder) {
  struct Case {
    const char* name;
    bool beside, in_state;
    bool want_beside;  // else the state folder's
  } cases[] = {
      {"both", true, true, true},
      {"beside only", true, false, true},
      {"state folder only", false, true, false},
      {"neither", false, false, true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(beside_);
    std::filesystem::remove(in_state_);
    if (c.beside) dir_.Write("bin/config.json", R"({"api_url": "beside"})");
    if (c.in_state) {
      dir_.Write("state/FraymarkUploader/config.json",
                 R"({"api_url": "state"})");
    }
    EXPECT_EQ(ChooseConfigPath("", env_), c.want_beside ? beside_ : in_state_)
        << c.name;
    auto cfg = LoadConfig("", env_);
    ASSERT_TRUE(cfg.has_value()) << c.name << ": " << cfg.error().message();
    std::string want = !c.beside && !c.in_state ? ""
                       : c.want_beside          ? "beside"
                                                : "state";
    EXPECT_EQ(cfg->api_url, want) << c.name;
  }
}

TEST_F(ChooseConfigTest, FlagWinsAndIsTakenAsGiven) {
  dir_.Write("bin/config.json", "{}");
  dir_.Write("state/FraymarkUploader/config.json", "{}");
  EXPECT_EQ(ChooseConfigPath("other.json", env_), "other.json");
  // A -config that names nothing reads as missing; the others are not tried.
  std::string missing = dir_.Native("nowhere/config.json");
  EXPECT_EQ(ChooseConfigPath(missing, env_), missing);
  dir_.Write("bin/config.json", R"({"api_url": "beside"})");
  auto cfg = LoadConfig(missing, env_);
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->api_url, "");
}

TEST_F(ChooseConfigTest, ErrorsNameTheFileThatWasRead) {
  // A broken file in the state folder is reported under its own path.
  dir_.Write("state/FraymarkUploader/config.json", "[]");
  auto cfg = LoadConfig("", env_);
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(
      cfg.error().message().rfind("parsing config " + in_state_ + ": ", 0), 0u)
      << cfg.error().message();

  // Something beside the program that cannot be read as a file still counts
  // as there: it is chosen, and reading it fails.
  std::filesystem::create_directories(beside_);
  EXPECT_EQ(ChooseConfigPath("", env_), beside_);
  cfg = LoadConfig("", env_);
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(cfg.error().message().rfind("reading config " + beside_ + ": ", 0),
            0u)
      << cfg.error().message();
}

TEST_F(ChooseConfigTest, UnknownFoldersFallBack) {
  dir_.Write("state/FraymarkUploader/config.json", "{}");
  // No executable path: the bare name, unless the state folder has one.
  ConfigEnv no_exe = env_;
  no_exe.exe_path.reset();
  if (!std::filesystem::exists("config.json")) {
    EXPECT_EQ(ChooseConfigPath("", no_exe), in_state_);
  }
  no_exe.state_dir.reset();
  EXPECT_EQ(ChooseConfigPath("", no_exe), "config.json");
  // No state folder (its environment variable unset): beside, even missing.
  ConfigEnv no_state = env_;
  no_state.state_dir.reset();
  EXPECT_EQ(ChooseConfigPath("", no_state), beside_);
}

TEST(ConfigEnvAtTest, LooksInTheStateFolderBesideTheExecutable) {
  Locations where;
  where.style = PathStyle::kWindows;
  where.exe_path = "C:\\Games\\FraymarkUploader.exe";
  where.state_dir = "C:\\Users\\me\\AppData\\Roaming\\FraymarkUploader";
  ConfigEnv env = ConfigEnvAt(where);
  EXPECT_EQ(env.style, PathStyle::kWindows);
  EXPECT_EQ(env.exe_path, where.exe_path);
  EXPECT_EQ(env.state_dir, *where.state_dir);

  // No state folder: config.json is looked for beside the program only.
  where.state_dir = Fail("%AppData% is not defined");
  EXPECT_FALSE(ConfigEnvAt(where).state_dir.has_value());
}

class DiscoveryTest : public ::testing::Test {
 protected:
  std::string Sv(const std::string& base, const std::string& account) {
    return dir_.Write(
        base + "/WTF/Account/" + account + "/SavedVariables/Fraymark.lua",
        "FraymarkDB = {}\n");
  }
  DiscoveryEnv Env(const std::string& exe_relative = "") {
    DiscoveryEnv env;
    env.style = NativePathStyle();
    if (!exe_relative.empty()) env.exe_path = dir_.Native(exe_relative);
    return env;
  }
  TempDir dir_;
};

TEST_F(DiscoveryTest, WowDirRetailFormOnlyAccountsInByteOrder) {
  std::string b = Sv("game/_retail_", "B");
  std::string a = Sv("game/_retail_", "a");
  Sv("game", "PLAIN");  // the plain form of wow_dir is not searched
  dir_.Write("game/_retail_/WTF/Account/c/SavedVariables/fraymark.lua", "");
  dir_.Write("game/_retail_/WTF/Account/d/SavedVariables/Fraymark.lua.bak", "");
  dir_.Write("game/_retail_/WTF/Account/file.lua", "");
  auto found = DiscoverSavedVariables(dir_.Native("game"), Env());
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(*found, (std::vector<std::string>{b, a}));
}

TEST_F(DiscoveryTest, WowDirWithoutFilesIsAnErrorEvenWhenExeWouldFind) {
  Sv("game/_retail_", "A");
  auto found = DiscoverSavedVariables(dir_.Native("game/_retail_"),
                                      Env("game/_retail_/tool.exe"));
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(
      found.error().message(),
      "no Fraymark.lua under wow_dir=" + GoQuote(dir_.Native("game/_retail_")) +
          "; has the addon recorded a match and the game been "
          "reloaded?");
}

TEST_F(DiscoveryTest, ExeLocationNearestFolderAndPlainFormFirst) {
  std::string retail = Sv("game/_retail_", "R");
  // At the game folder itself the retail form finds R.
  auto found = discoverFromExeLocation(Env("game/x.exe"));
  EXPECT_EQ(found, std::vector<std::string>{retail});
  // From the add-on folder: the fifth folder up is _retail_, plain form.
  found = discoverFromExeLocation(
      Env("game/_retail_/Interface/Addons/Fraymark/uploader/x.exe"));
  EXPECT_EQ(found, std::vector<std::string>{retail});
  // At one folder the plain form wins over the retail form.
  std::string plain = Sv("game", "P");
  found = discoverFromExeLocation(Env("game/x.exe"));
  EXPECT_EQ(found, std::vector<std::string>{plain});
}

TEST_F(DiscoveryTest, ExeSearchStopsAfterEightFolders) {
  std::string f = Sv("game", "A");
  EXPECT_EQ(discoverFromExeLocation(Env("game/1/2/3/4/5/6/7/x.exe")),
            std::vector<std::string>{f});
  EXPECT_TRUE(
      discoverFromExeLocation(Env("game/1/2/3/4/5/6/7/8/x.exe")).empty());
}

TEST_F(DiscoveryTest, DefaultFoldersFirstFindWinsThenLongMessage) {
  std::string second = Sv("d2/_retail_", "A");
  Sv("d3/_retail_", "B");
  DiscoveryEnv env = Env("elsewhere/x.exe");
  env.default_dirs = {dir_.Native("d1"), dir_.Native("d2"), dir_.Native("d3")};
  auto found = DiscoverSavedVariables("", env);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, std::vector<std::string>{second});

  env.default_dirs = {dir_.Native("d1")};
  auto none = DiscoverSavedVariables("", env);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(),
            "no Fraymark.lua found \xe2\x80\x94 place the uploader anywhere "
            "inside your WoW folder (e.g. Interface\\Addons\\Fraymark\\"
            "uploader\\), or set wow_dir in config.json; also make sure the "
            "addon has recorded a match and you've /reload-ed since");
}

TEST_F(DiscoveryTest, RecordedFoldersOnlyWhenNothingElseFound) {
  const std::string no_file =
      "no Fraymark.lua found \xe2\x80\x94 place the uploader anywhere "
      "inside your WoW folder (e.g. Interface\\Addons\\Fraymark\\"
      "uploader\\), or set wow_dir in config.json; also make sure the "
      "addon has recorded a match and you've /reload-ed since";
  std::string first = Sv("r2/_retail_", "A");
  std::string second = Sv("r2/_retail_", "b");
  Sv("r3/_retail_", "C");
  int asked = 0;
  DiscoveryEnv env = Env("elsewhere/x.exe");
  env.default_dirs = {dir_.Native("d1")};
  std::vector<std::string> recorded = {dir_.Native("gone"), dir_.Native("r2"),
                                       dir_.Native("r3")};
  env.recorded_dirs = [&] {
    ++asked;
    return recorded;
  };
  // After the default folders, the first recorded folder that finds wins.
  auto found = DiscoverSavedVariables("", env);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(*found, (std::vector<std::string>{first, second}));
  EXPECT_EQ(asked, 1);

  // Recorded folders that find nothing: the message of old.
  recorded = {dir_.Native("gone"), dir_.Native("r2/_retail_")};
  auto none = DiscoverSavedVariables("", env);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), no_file);
  EXPECT_EQ(asked, 2);

  // A default folder, the executable's location and wow_dir win without
  // asking; a wrong wow_dir gives its own message.
  recorded = {dir_.Native("r3")};
  std::string in_default = Sv("d1/_retail_", "D");
  EXPECT_EQ(*DiscoverSavedVariables("", env),
            std::vector<std::string>{in_default});
  env.default_dirs.clear();
  env.exe_path = dir_.Native("r2/x.exe");
  EXPECT_EQ(*DiscoverSavedVariables("", env),
            (std::vector<std::string>{first, second}));
  auto wrong = DiscoverSavedVariables(dir_.Native("gone"), env);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(),
            "no Fraymark.lua under wow_dir=" + GoQuote(dir_.Native("gone")) +
                "; has the addon recorded a match and the game been "
                "reloaded?");
  EXPECT_EQ(asked, 2);
}

TEST_F(DiscoveryTest, LauncherFoldersAfterTheRecordedOnes) {
  const std::string recorded = Sv("rec/_retail_", "R");
  const std::string launcher = Sv("launcher/_retail_", "L");
  int asked = 0;
  DiscoveryEnv env = Env("elsewhere/x.exe");
  std::vector<std::string> recorded_dirs = {dir_.Native("rec")};
  env.recorded_dirs = [&] { return recorded_dirs; };
  env.launcher_dirs = [&] {
    ++asked;
    return std::vector<std::string>{dir_.Native("gone"),
                                    dir_.Native("launcher")};
  };
  EXPECT_EQ(*DiscoverSavedVariables("", env),
            std::vector<std::string>{recorded});
  EXPECT_EQ(asked, 0);
  recorded_dirs.clear();
  EXPECT_EQ(*DiscoverSavedVariables("", env),
            std::vector<std::string>{launcher});
  EXPECT_EQ(asked, 1);
}

TEST_F(DiscoveryTest, BaseFolderIsTakenLiterally) {
  std::string f = Sv("we[ird/_retail_", "A");
  auto found = DiscoverSavedVariables(dir_.Native("we[ird"), Env());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, std::vector<std::string>{f});
}

TEST(AccountNameTest, FolderTwoLevelsAboveTheFile) {
  std::string sep(1, NativePathStyle() == PathStyle::kWindows ? '\\' : '/');
  EXPECT_EQ(accountName("x" + sep + "ACC" + sep + "SavedVariables" + sep +
                        "Fraymark.lua"),
            "ACC");
}

}  // namespace
}  // namespace fraymark
