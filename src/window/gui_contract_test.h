// What every window module must do, as gui.h promises it: the log box's
// lines and line cap, the check box's and the button's events, functions
// posted from any thread, the modal error box and the queue that waits for
// it, the end of the message loop, and queued functions dropped with the
// toolkit. Each toolkit's test program includes this once, beside its
// ToolkitDriver; the module's code is linked in and worked through its C
// interface, as the program works it. Test code only.
#ifndef FRAYMARK_WINDOW_GUI_CONTRACT_TEST_H_
#define FRAYMARK_WINDOW_GUI_CONTRACT_TEST_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "window/gui.h"
#include "window/gui_module.h"
#include "window/toolkit_driver_test.h"

namespace fraymark::testing {

// The module's toolkit through its C interface.
inline std::unique_ptr<Gui> MakeModuleGui(const GuiOptions& options = {}) {
  auto gui = OpenWindowModule(FraymarkWindowModuleOpen, options);
  EXPECT_TRUE(gui) << gui.error().message();
  return gui ? std::move(*gui) : nullptr;
}

// Sets the environment variable `name` to `value`, or unsets it when
// `value` is null (in a death test's child, before a toolkit starts).
inline void SetOrUnsetEnv(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

// The texts of the real window on Linux.
inline WindowDesc ContractDesc() {
  WindowDesc desc;
  desc.title = "Fraymark Uploader 0.3.0";
  desc.api_text = "API: https://fraymark.example/api?a=1&b=<2>";
  desc.files_text =
      "Watching 2 SavedVariables file(s) — WoW writes on /reload or logout";
  desc.autostart_text = "Start at login (runs in background)";
  desc.sync_text = "Sync now";
  return desc;
}

class GuiContractTest : public ::testing::Test {
 protected:
  void Open(const GuiOptions& options = {}) {
    gui_ = MakeModuleGui(options);
    ASSERT_NE(gui_, nullptr);
    desc_.on_autostart_changed = [this] {
      ++autostart_events_;
      seen_states_.push_back(gui_->AutoStartChecked());
      if (on_autostart_) on_autostart_();
    };
    desc_.on_sync_clicked = [this] { ++sync_clicks_; };
    ASSERT_TRUE(gui_->Create(desc_));
    ASSERT_TRUE(ui_->Find(desc_.title));
  }

  void TearDown() override {
    gui_.reset();
    ui_->Dispatch(std::chrono::milliseconds(0));
  }

  std::unique_ptr<ToolkitDriver> ui_ = NewToolkitDriver();
  WindowDesc desc_ = ContractDesc();
  std::unique_ptr<Gui> gui_;
  int autostart_events_ = 0;
  std::vector<bool> seen_states_;
  std::function<void()> on_autostart_;
  int sync_clicks_ = 0;
};

TEST_F(GuiContractTest, TextsShowAsTheyAre) {
  Open();
  EXPECT_EQ(ui_->Title(), desc_.title);
  // No markup, no shortcut marks.
  EXPECT_EQ(ui_->ApiText(), desc_.api_text);
  EXPECT_EQ(ui_->FilesText(), desc_.files_text);
  EXPECT_EQ(ui_->CheckText(), desc_.autostart_text);
  EXPECT_EQ(ui_->ButtonText(), desc_.sync_text);
  EXPECT_FALSE(ui_->Checked());
  EXPECT_FALSE(gui_->AutoStartChecked());
  EXPECT_EQ(ui_->LogText(), "");
}

TEST(GuiContractAppTest, SecondToolkitWorksBesideTheFirst) {
  auto ui = NewToolkitDriver();
  auto first = MakeModuleGui();
  ASSERT_NE(first, nullptr);
  auto second = MakeModuleGui();
  ASSERT_NE(second, nullptr);
  WindowDesc a = ContractDesc(), b = ContractDesc();
  a.title = "first";
  b.title = "second";
  ASSERT_TRUE(first->Create(a));
  ASSERT_TRUE(second->Create(b));
  EXPECT_FALSE(first->Create(a)) << "a second window from one toolkit";
  bool ran = false;
  second->Post([&] { ran = true; });
  EXPECT_TRUE(ui->WaitFor([&] { return ran; }));
}

struct AppendCase {
  const char* name;
  std::vector<std::string> pieces;
  std::string shown;
};

class GuiAppendTest : public GuiContractTest,
                      public ::testing::WithParamInterface<AppendCase> {};

TEST_P(GuiAppendTest, OneLinePerLine) {
  Open();
  for (const std::string& piece : GetParam().pieces) gui_->AppendLog(piece);
  EXPECT_EQ(ui_->LogText(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuiAppendTest,
    ::testing::Values(
        AppendCase{"One", {"21:05:03  x\r\n"}, "21:05:03  x"},
        AppendCase{"Two", {"a\r\n", "b\r\n"}, "a\nb"},
        AppendCase{"TwoInOnePiece", {"a\r\nb\r\n"}, "a\nb"},
        AppendCase{"LineInPieces", {"par", "tial\r\n", "x\r\n"}, "partial\nx"},
        AppendCase{"EmptyLineKept", {"a\r\n", "\r\n", "b\r\n"}, "a\n\nb"},
        AppendCase{"BareLineFeed", {"a\n", "b\n"}, "a\nb"},
        AppendCase{"Utf8", {"no api_url — débug\r\n"}, "no api_url — débug"}),
    [](const auto& info) { return std::string(info.param.name); });

class GuiLogCapTest : public GuiContractTest,
                      public ::testing::WithParamInterface<int> {};

TEST_P(GuiLogCapTest, KeepsTheNewestAndKeepsShowingNewOnes) {
  const int cap = GetParam();
  Open(GuiOptions{.log_max_lines = cap});
  auto expected = [&](int last) {
    std::string text;
    for (int i = last - cap + 1; i <= last; ++i) {
      if (!text.empty()) text += "\n";
      text += "line " + std::to_string(i);
    }
    return text;
  };
  for (int i = 1; i <= 3 * cap + 2; ++i) {
    gui_->AppendLog("line " + std::to_string(i) + "\r\n");
  }
  EXPECT_EQ(ui_->LogText(), expected(3 * cap + 2));
  gui_->AppendLog("line " + std::to_string(3 * cap + 3) + "\r\n");
  EXPECT_EQ(ui_->LogText(), expected(3 * cap + 3));
  EXPECT_TRUE(ui_->WaitFor([&] { return ui_->LogShowsEnd(); }));
}

INSTANTIATE_TEST_SUITE_P(Caps, GuiLogCapTest, ::testing::Values(1, 5, 100));

TEST_F(GuiContractTest, DefaultCapIsTheDocumentedOne) {
  Open();
  for (int i = 1; i <= kLogMaxLines + 5; ++i) {
    gui_->AppendLog(std::to_string(i) + "\r\n");
  }
  const std::string text = ui_->LogText();
  EXPECT_TRUE(text.starts_with("6\n7\n")) << text.substr(0, 20);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kLogMaxLines - 1);
}

TEST_F(GuiContractTest, SetAutoStartCheckedRaisesOncePerChange) {
  Open();
  gui_->SetAutoStartChecked(false);  // already so
  EXPECT_EQ(autostart_events_, 0);
  gui_->SetAutoStartChecked(true);
  EXPECT_EQ(autostart_events_, 1);
  EXPECT_TRUE(gui_->AutoStartChecked());
  EXPECT_TRUE(ui_->Checked());
  gui_->SetAutoStartChecked(true);
  EXPECT_EQ(autostart_events_, 1);
  gui_->SetAutoStartChecked(false);
  EXPECT_EQ(autostart_events_, 2);
  // The handler ran at once and saw the new state each time.
  EXPECT_THAT(seen_states_, ::testing::ElementsAre(true, false));
}

TEST_F(GuiContractTest, UserTogglesRaiseOncePerToggle) {
  Open();
  ui_->ClickCheck();
  EXPECT_EQ(autostart_events_, 1);
  EXPECT_TRUE(gui_->AutoStartChecked());
  ui_->ClickCheck();
  EXPECT_EQ(autostart_events_, 2);
  ui_->KeyCheck();
  EXPECT_TRUE(ui_->WaitFor([&] { return autostart_events_ == 3; }));
  EXPECT_THAT(seen_states_, ::testing::ElementsAre(true, false, true));
}

// The handler may set the box back from inside (after a failed write):
// that raises one more event and the box ends as set.
TEST_F(GuiContractTest, HandlerRevertsTheBox) {
  Open();
  bool revert = true;
  on_autostart_ = [&] {
    if (std::exchange(revert, false)) {
      gui_->SetAutoStartChecked(!gui_->AutoStartChecked());
    }
  };
  ui_->ClickCheck();
  EXPECT_FALSE(ui_->Checked());
  EXPECT_THAT(seen_states_, ::testing::ElementsAre(true, false));
  ui_->ClickCheck();
  EXPECT_TRUE(ui_->Checked());
  EXPECT_THAT(seen_states_, ::testing::ElementsAre(true, false, true));
}

TEST_F(GuiContractTest, SyncButtonRaisesOncePerClick) {
  Open();
  ui_->ClickButton();
  EXPECT_EQ(sync_clicks_, 1);
  ui_->ClickButton();
  EXPECT_EQ(sync_clicks_, 2);
  ui_->KeyButton();
  EXPECT_TRUE(ui_->WaitFor([&] { return sync_clicks_ == 3; }));
  EXPECT_EQ(autostart_events_, 0);
}

TEST_F(GuiContractTest, PostRunsLaterInOrder) {
  Open();
  std::vector<int> ran;
  gui_->Post([&] { ran.push_back(1); });
  gui_->Post([&] {
    ran.push_back(2);
    // Posted from a queued function: after those queued before it.
    gui_->Post([&] { ran.push_back(4); });
  });
  gui_->Post([&] { ran.push_back(3); });
  EXPECT_TRUE(ran.empty()) << "ran on the posting call";
  ASSERT_TRUE(ui_->WaitFor([&] { return ran.size() == 4; }));
  EXPECT_THAT(ran, ::testing::ElementsAre(1, 2, 3, 4));
}

// Lines logged on several threads reach the log in the order of logging.
TEST_F(GuiContractTest, LinesFromOtherThreadsArriveInLoggingOrder) {
  Open();
  constexpr int kThreads = 4, kLines = 300;
  std::mutex order;  // logging order: the order of the numbers
  int next = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kLines; ++i) {
        std::lock_guard<std::mutex> lock(order);
        std::string line = std::to_string(next++) + "\r\n";
        gui_->Post([this, line] { gui_->AppendLog(line); });
      }
    });
  }
  std::string want;
  for (int i = 0; i < kThreads * kLines; ++i) {
    if (i > 0) want += '\n';
    want += std::to_string(i);
  }
  // The UI thread keeps dispatching while they log.
  EXPECT_TRUE(ui_->WaitFor([&] { return ui_->LogText() == want; }));
  for (auto& t : threads) t.join();
}

struct BoxCase {
  const char* name;
  bool owned;
};

class GuiErrorBoxTest : public GuiContractTest,
                        public ::testing::WithParamInterface<BoxCase> {};

TEST_P(GuiErrorBoxTest, ModalErrorBoxWithOneOkButton) {
  Open();
  const std::string text = "Could not update the startup setting:\n<b>x</b>";
  ui_->CloseBoxes([&](const BoxSeen& box) {
    EXPECT_EQ(box.title, "Fraymark Uploader");
    EXPECT_EQ(box.text, text);
    EXPECT_TRUE(box.plain_text);
    EXPECT_TRUE(box.error_icon);
    EXPECT_TRUE(box.one_ok_button);
    EXPECT_TRUE(box.modal);
    EXPECT_EQ(box.owned_by_main, GetParam().owned);
    EXPECT_EQ(box.owned_by_none, !GetParam().owned);
  });
  gui_->ShowErrorBox(GetParam().owned, "Fraymark Uploader", text);
  EXPECT_EQ(ui_->BoxesClosed(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, GuiErrorBoxTest,
                         ::testing::Values(BoxCase{"Owned", true},
                                           BoxCase{"NoOwner", false}),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// A box of a toolkit without a window (fatalBox's case).
TEST(GuiContractAppTest, ErrorBoxWithoutWindow) {
  auto ui = NewToolkitDriver();
  auto gui = MakeModuleGui();
  ASSERT_NE(gui, nullptr);
  ui->CloseBoxes([](const BoxSeen& box) {
    EXPECT_TRUE(box.owned_by_none);
    EXPECT_EQ(box.text, "config.json: bad");
  });
  gui->ShowErrorBox(true, "Fraymark Uploader", "config.json: bad");
  EXPECT_EQ(ui->BoxesClosed(), 1);
}

// Queued functions wait while an error box is open and run after it in
// order, those queued before it first.
TEST_F(GuiContractTest, QueueWaitsWhileErrorBoxIsOpen) {
  Open();
  gui_->Post([this] { gui_->AppendLog("before\r\n"); });
  std::string shown_while_open = "not inspected";
  ui_->CloseBoxes([&](const BoxSeen&) {
    std::thread logger([this] {
      for (int i = 1; i <= 3; ++i) {
        const std::string line = "during " + std::to_string(i) + "\r\n";
        gui_->Post([this, line] { gui_->AppendLog(line); });
      }
    });
    logger.join();
    // The box's own loop dispatches the wake-ups meanwhile.
    ui_->Dispatch(std::chrono::milliseconds(50));
    shown_while_open = ui_->LogText();
  });
  gui_->ShowErrorBox(true, "Fraymark Uploader", "failed");
  EXPECT_EQ(shown_while_open, "");
  EXPECT_TRUE(ui_->WaitFor([&] {
    return ui_->LogText() == "before\nduring 1\nduring 2\nduring 3";
  }));
  // The queue works as before after the box.
  gui_->Post([this] { gui_->AppendLog("after\r\n"); });
  EXPECT_TRUE(
      ui_->WaitFor([&] { return ui_->LogText().ends_with("\nafter"); }));
}

// A message box after the loop has ended waits for the user: nothing of
// the loop's end is left over to end the box's loop at once.
inline void ExpectNextBoxWaits(ToolkitDriver& ui, Gui& gui) {
  const int before = ui.BoxesClosed();
  ui.CloseBoxes([](const BoxSeen&) {});
  gui.ShowErrorBox(false, "Fraymark Uploader", "after the loop");
  EXPECT_EQ(ui.BoxesClosed(), before + 1)
      << "the box did not wait for the user";
}

TEST_F(GuiContractTest, RunEndsWhenTheWindowIsClosed) {
  Open();
  // Closed from a function queued on another thread: the queue is served
  // by Run's loop, and closing the window ends it.
  bool ran = false;
  std::thread closer([&] {
    gui_->Post([&] {
      ran = true;
      ui_->CloseWindow();
    });
  });
  ui_->ArmWatchdog();
  gui_->Run();
  closer.join();
  EXPECT_FALSE(ui_->DisarmWatchdog());
  EXPECT_TRUE(ran);
  EXPECT_FALSE(ui_->WindowVisible());
  ExpectNextBoxWaits(*ui_, *gui_);
}

// Closing the window outside Run leaves later loops alone too.
TEST_F(GuiContractTest, CloseOutsideRunEndsNoLaterLoop) {
  Open();
  ui_->CloseWindow();
  ui_->Dispatch(std::chrono::milliseconds(0));
  ExpectNextBoxWaits(*ui_, *gui_);
}

// Functions still queued when the toolkit goes are dropped, not run on
// freed memory; the module hands each back across its C interface, so that
// what it holds is freed.
TEST(GuiContractAppTest, QueuedFunctionsDieWithTheToolkit) {
  auto ui = NewToolkitDriver();
  auto gui = MakeModuleGui();
  ASSERT_NE(gui, nullptr);
  ASSERT_TRUE(gui->Create(ContractDesc()));
  bool ran = false;
  auto held = std::make_shared<int>(0);
  gui->Post([&ran, held] { ran = true; });
  EXPECT_EQ(held.use_count(), 2);
  gui.reset();
  ui->Dispatch(std::chrono::milliseconds(10));
  EXPECT_FALSE(ran);
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace fraymark::testing

#endif  // FRAYMARK_WINDOW_GUI_CONTRACT_TEST_H_
