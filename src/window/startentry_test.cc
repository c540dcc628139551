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

}  // namespace
}  // namespace fraymark
