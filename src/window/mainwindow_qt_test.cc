// The main window over the Qt module: the tests every module must pass,
// over the Qt driver of gui_qt_test.cc, and a photograph of the window.
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <filesystem>
#include <string>

#include "sync/sync.h"
#include "window/mainwindow_ui_test.h"

namespace fraymark::testing {
namespace {

// The window as a user sees it, with real passes over the example game
// folder (debug mode, nothing uploaded). Writes a PNG to the path in
// FRAYMARK_WINDOW_SHOT when that is set, as in
//   FRAYMARK_WINDOW_SHOT=shot.png QT_QPA_PLATFORM=offscreen
//   fraymark_window_tests --gtest_filter='WindowShot.*'
class WindowShot : public MainWindowUiTest {};

TEST_F(WindowShot, Grab) {
  const std::filesystem::path examples =
      std::filesystem::path(FRAYMARK_SOURCE_DIR) /
      "examples/game/_retail_/WTF/Account";
  files_ = {(examples / "ALTACCOUNT/SavedVariables/Fraymark.lua").string(),
            (examples / "PLAYERONE/SavedVariables/Fraymark.lua").string()};
  Open([this] { doSync(nullptr, SystemLocations(), files_); });
  ASSERT_TRUE(WaitForStartUp());
  // Lines of the real passes: an account name and its match count.
  bool counted = false;
  for (const auto& line : LogLines()) {
    counted |= line.find("ALTACCOUNT: ") != std::string::npos;
  }
  EXPECT_TRUE(counted);

  QWidget* main = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->windowTitle().startsWith("Fraymark")) {
      main = top;
    }
  }
  ASSERT_NE(main, nullptr);
  const QImage shot = main->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), main->size() * main->devicePixelRatio());
  if (const char* path = std::getenv("FRAYMARK_WINDOW_SHOT"); path && *path) {
    ASSERT_TRUE(shot.save(QString::fromLocal8Bit(path), "PNG")) << path;
  }
}

}  // namespace
}  // namespace fraymark::testing
