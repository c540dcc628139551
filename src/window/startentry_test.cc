#include "window/startentry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fraymark {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

TEST(StartCommandTest, WindowsForm) {
  EXPECT_EQ(QuotedStartCommand("C:\\Program Files\\F\\FraymarkUploader.exe"),
            "\"C:\\Program Files\\F\\FraymarkUploader.exe\" -watch");
}

TEST(StartCommandTest, StoredRunValueComparison) {
  const std::string target = "\"C:\\Tools\\FraymarkUploader.exe\" -watch";
  struct Case {
    const char* stored;
    bool same;
  };
  const Case cases[] = {
      {"\"C:\\Tools\\FraymarkUploader.exe\" -watch", true},
      {"\"c:\\tools\\FRAYMARKUPLOADER.EXE\" -WATCH", true},
      {" \t\"C:\\Tools\\FraymarkUploader.exe\" -watch\r\n", true},
      {"C:\\Tools\\FraymarkUploader.exe -watch", false},  // no quotes
      {"\"C:\\Tools\\FraymarkUploader.exe\" -once", false},
      {"\"C:\\Tools\\FraymarkUploader.exe\"  -watch", false},
      {"\"D:\\Tools\\FraymarkUploader.exe\" -watch", false},
      {"%ProgramFiles%\\FraymarkUploader.exe -watch", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameStartCommand(c.stored, target), c.same) << c.stored;
  }
}

TEST(DesktopEntryTest, ExecQuotesThePathAndSplitsBack) {
  const char* paths[] = {
      "/usr/local/bin/FraymarkUploader",
      "/home/p/My Games/Fraymark \"beta\"/FraymarkUploader",
      "/home/p/$HOME/`x`/back\\slash/100%/FraymarkUploader",
      "/home/p/\xc3\xa9t\xc3\xa9/tab\there/FraymarkUploader",
  };
  for (const char* path : paths) {
    const std::string exec = DesktopExec(path);
    EXPECT_THAT(SplitDesktopExec(exec), Optional(ElementsAre(path, "-watch")))
        << exec;
    // Written into an entry and read back, it still starts the same path.
    EXPECT_TRUE(DesktopEntryStarts(DesktopEntryText(exec), path)) << exec;
  }
  EXPECT_EQ(DesktopExec("/a b/\"c\"/$d/e\\f/g%h"),
            "\"/a b/\\\"c\\\"/\\$d/e\\\\f/g%%h\" -watch");
}

TEST(DesktopEntryTest, EntryText) {
  EXPECT_EQ(DesktopEntryText("\"/x\\\\y\" -watch"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Fraymark Uploader\n"
            "Comment=Uploads new Fraymark matches in the background\n"
            "Exec=\"/x\\\\\\\\y\" -watch\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(DesktopEntryTest, SplitRejectsBrokenQuoting) {
  EXPECT_EQ(SplitDesktopExec("\"/a b"), std::nullopt);
  EXPECT_EQ(SplitDesktopExec("\"/a\\qb\""), std::nullopt);
  EXPECT_THAT(SplitDesktopExec("  /a   -watch  "),
              Optional(ElementsAre("/a", "-watch")));
  EXPECT_THAT(SplitDesktopExec("/a %U -watch"),
              Optional(ElementsAre("/a", "-watch")));
}

TEST(DesktopEntryTest, WhichEntriesStartThisProgram) {
  const std::string exe = "/home/p/My Games/Fraymark \"b\"/FraymarkUploader";
  const std::string good = DesktopExec(exe);
  auto entry = [](const std::string& body) {
    return "[Desktop Entry]\nType=Application\n" + body;
  };
  struct Case {
    std::string text;
    bool starts;
  };
  const Case cases[] = {
      {DesktopEntryText(good), true},
      {entry("Exec=  " + good + "  \n"), true},
      {entry("Exec = " + good + "\r\n"), true},
      {entry("Exec=" + good + "\nHidden=true\n"), false},
      {entry("Hidden=false\nExec=" + good + "\n"), true},
      {entry("Exec=" + DesktopExec("/other/FraymarkUploader") + "\n"), false},
      {entry("Exec=" + DesktopExec(exe) + " -once\n"), false},
      {entry("Exec=\"/home/p/my games/fraymark \\\"b\\\"/FraymarkUploader\" "
             "-watch\n"),
       false},  // Linux paths are case-sensitive
      {entry("Exec=/home/p/My Games/Fraymark \"b\"/FraymarkUploader -watch\n"),
       false},  // unquoted spaces split the path
      {"[Other Group]\nExec=" + good + "\n", false},
      {entry("Name=x\n"), false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DesktopEntryStarts(c.text, exe), c.starts) << c.text;
  }
}

TEST(SystemdServiceTest, ExecStartQuotesAnyPath) {
  EXPECT_EQ(SystemdExecStart("/home/deck/Fraymark Uploader/FraymarkUploader"),
            "\"/home/deck/Fraymark Uploader/FraymarkUploader\" -watch");
  EXPECT_EQ(SystemdExecStart("/a\"b\\c%d$e\nf\tg"),
            "\"/a\\\"b\\\\c%%d$e\\x0af\\x09g\" -watch");
  // Whatever the path, systemd's reading of the command gives it back.
  for (const std::string& exe : {
           std::string("/opt/FraymarkUploader"),
           std::string("/home/me/Jeux vid\xc3\xa9o/\xe9\xad\x94/F"),
           std::string("/x/'single' \"double\" \\back\\slash"),
           std::string("/%h/%%/$HOME/${HOME}/$$"),
           std::string("/line\nbreak/\rcr/\x01\x1f\x7f"),
       }) {
    EXPECT_THAT(SplitSystemdExec(SystemdExecStart(exe)),
                Optional(ElementsAre(exe, "-watch")))
        << exe;
  }
}

TEST(SystemdServiceTest, SplitFollowsSystemdsRules) {
  struct Case {
    const char* value;
    std::optional<std::vector<std::string>> want;
  } cases[] = {
      {"/usr/bin/x -watch", std::vector<std::string>{"/usr/bin/x", "-watch"}},
      {"'/a b' \"c d\"e", std::vector<std::string>{"/a b", "c de"}},
      {"/a\\sb", std::vector<std::string>{"/a b"}},
      // The program's path has no variables; its arguments do.
      {"/a%%b$$c$HOME", std::vector<std::string>{"/a%b$$c$HOME"}},
      {"/x $$HOME", std::vector<std::string>{"/x", "$HOME"}},
      // What depends on more than the unit, or is broken.
      {"/a%h", std::nullopt},
      {"/x $HOME", std::nullopt},
      {"\"/a", std::nullopt},
      {"/a\\q", std::nullopt},
      {"/a\\x0", std::nullopt},
      {"/a\\x00", std::nullopt},
      {"/a\\", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitSystemdExec(c.value), c.want) << c.value;
  }
}

TEST(SystemdServiceTest, UnitStartsThisProgram) {
  const std::string exe = "/home/deck/Fraymark Uploader/FraymarkUploader";
  const std::string ours = SystemdUnitText(SystemdExecStart(exe), {});
  EXPECT_NE(ours.find("\nWantedBy=default.target\n"), std::string::npos);
  // A failed start (a late drive) is retried, a bounded number of times.
  for (const char* line :
       {"\n[Unit]\n", "\nStartLimitIntervalSec=300\n", "\nStartLimitBurst=5\n",
        "\n[Service]\n", "\nRestart=on-failure\n", "\nRestartSec=30\n"}) {
    EXPECT_NE(ours.find(line), std::string::npos) << line;
  }
  EXPECT_LT(ours.find("StartLimitBurst="), ours.find("[Service]"));
  EXPECT_GT(ours.find("Restart="), ours.find("[Service]"));
  struct Case {
    const char* what;
    std::string text;
    bool starts;
  } cases[] = {
      {"ours", ours, true},
      {"written by hand",
       "[Service]\n  ExecStart = \"" + exe + "\"   -watch  \r\n", true},
      {"another copy", SystemdUnitText(SystemdExecStart("/opt/F"), {}), false},
      {"another mode", "[Service]\nExecStart=\"" + exe + "\" -watch -once\n",
       false},
      {"a prefix that ignores failure",
       "[Service]\nExecStart=-\"" + exe + "\" -watch\n", false},
      {"two commands",
       "[Service]\nExecStart=\"" + exe + "\" -watch\nExecStart=/bin/true\n",
       false},
      {"in another group", "[Unit]\nExecStart=\"" + exe + "\" -watch\n", false},
      {"commented out", "[Service]\n#ExecStart=\"" + exe + "\" -watch\n",
       false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SystemdUnitStarts(c.text, exe), c.starts) << c.what;
  }
}

TEST(SystemdServiceTest, EnvironmentIsQuoted) {
  const std::string text = SystemdUnitText(
      "/x -watch", {{"HTTPS_PROXY", "http://u:p%40ss@proxy:3128"},
                    {"NO_PROXY", "localhost, .lan"},
                    {"XDG_CONFIG_HOME", "/home/me/my \"config\""}});
  EXPECT_NE(text.find("\nEnvironment=\"HTTPS_PROXY=http://u:p%%40ss@proxy:"
                      "3128\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nEnvironment=\"NO_PROXY=localhost, .lan\"\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nEnvironment=\"XDG_CONFIG_HOME=/home/me/my "
                      "\\\"config\\\"\"\n"),
            std::string::npos);
}

}  // namespace
}  // namespace fraymark
