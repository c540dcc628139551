// The GTK 3 window toolkit, in-process on a virtual X display: the real
// widgets driven through the Gui interface, found and worked as a user
// would (their texts, places, clicks and keys).
#include "window/gui_gtk.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/gtk_testutil.h"
#include "window/gui.h"

namespace fraymark {
namespace {

using testing::Children;
using testing::kWait;
using testing::ModalCloser;
using testing::Pump;
using testing::PumpUntil;

// The GTK toolkit through the module's C interface, as the program works
// it (the module's code is linked in here instead of opened).
std::unique_ptr<Gui> MakeGui(const GuiOptions& options = {}) {
  auto gui = OpenWindowModule(FraymarkWindowModuleOpen, options);
  EXPECT_TRUE(gui) << gui.error().message();
  return gui ? std::move(*gui) : nullptr;
}

// The texts of the real window on Linux.
WindowDesc Desc() {
  WindowDesc desc;
  desc.title = "Fraymark Uploader 0.3.0";
  desc.api_text = "API: https://fraymark.example/api?a=1&b=<2>";
  desc.files_text =
      "Watching 2 SavedVariables file(s) — WoW writes on /reload or logout";
  desc.autostart_text = "Start at login (runs in background)";
  desc.sync_text = "Sync now";
  return desc;
}

// The visible top-level windows titled `title`.
std::vector<GtkWidget*> Windows(const std::string& title) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_window_list_toplevels();
  for (GList* l = list; l != nullptr; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    const char* t = gtk_window_get_title(w);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) && t != nullptr && title == t) {
      out.push_back(GTK_WIDGET(w));
    }
  }
  g_list_free(list);
  return out;
}

// The widgets of a created window, found as a user sees them.
struct Widgets {
  GtkWidget* window = nullptr;
  GtkWidget* column = nullptr;
  GtkWidget* api = nullptr;
  GtkWidget* files = nullptr;
  GtkWidget* scroller = nullptr;
  GtkWidget* log = nullptr;
  GtkWidget* row = nullptr;
  GtkWidget* check = nullptr;
  GtkWidget* button = nullptr;
};

Widgets Find(const std::string& title) {
  Widgets w;
  const auto windows = Windows(title);
  if (windows.size() != 1) {
    ADD_FAILURE() << windows.size() << " windows titled " << title;
    return w;
  }
  w.window = windows[0];
  w.column = gtk_bin_get_child(GTK_BIN(w.window));
  const auto items = Children(w.column);
  if (items.size() != 4) {
    ADD_FAILURE() << items.size() << " items in the column";
    return w;
  }
  w.api = items[0];
  w.files = items[1];
  w.scroller = items[2];
  w.log = gtk_bin_get_child(GTK_BIN(w.scroller));
  w.row = items[3];
  EXPECT_TRUE(GTK_IS_LABEL(w.api));
  EXPECT_TRUE(GTK_IS_LABEL(w.files));
  EXPECT_TRUE(GTK_IS_TEXT_VIEW(w.log));
  for (GtkWidget* item : Children(w.row)) {
    if (GTK_IS_CHECK_BUTTON(item)) {
      w.check = item;
    } else if (GTK_IS_BUTTON(item)) {
      w.button = item;
    }
  }
  EXPECT_NE(w.check, nullptr);
  EXPECT_NE(w.button, nullptr);
  return w;
}

GtkAllocation Box(GtkWidget* widget) {
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  return a;
}

// A widget's place in its window's coordinates.
GtkAllocation InWindow(GtkWidget* widget) {
  GtkAllocation a = Box(widget);
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0,
                                   0, &x, &y);
  a.x = x;
  a.y = y;
  return a;
}

std::string ButtonLabel(GtkWidget* button) {
  const char* text = gtk_button_get_label(GTK_BUTTON(button));
  return text ? text : "";
}

class GtkGuiTest : public ::testing::Test {
 protected:
  void Open(const GuiOptions& options = {}) {
    gui_ = MakeGui(options);
    ASSERT_NE(gui_, nullptr);
    desc_.on_autostart_changed = [this] {
      ++autostart_events_;
      seen_states_.push_back(gui_->AutoStartChecked());
      if (on_autostart_) on_autostart_();
    };
    desc_.on_sync_clicked = [this] { ++sync_clicks_; };
    ASSERT_TRUE(gui_->Create(desc_));
    w_ = Find(desc_.title);
    ASSERT_NE(w_.log, nullptr);
    ASSERT_TRUE(PumpUntil([&] {
      return gtk_widget_get_mapped(w_.window) && Box(w_.log).height > 1;
    }));
  }

  void TearDown() override {
    gui_.reset();
    Pump();
  }

  GtkTextBuffer* Buffer() const {
    return gtk_text_view_get_buffer(GTK_TEXT_VIEW(w_.log));
  }

  std::string LogText() const {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(Buffer(), &start, &end);
    char* text = gtk_text_buffer_get_text(Buffer(), &start, &end, TRUE);
    std::string out = text;
    g_free(text);
    return out;
  }

  GtkAdjustment* Bar() const {
    return gtk_scrolled_window_get_vadjustment(
        GTK_SCROLLED_WINDOW(w_.scroller));
  }

  // Lets the log box lay out its text, so that the scroll bar is current.
  void Settle() {
    for (int i = 0; i < 20; ++i) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  bool AtEnd() const {
    return gtk_adjustment_get_value(Bar()) >=
           gtk_adjustment_get_upper(Bar()) -
               gtk_adjustment_get_page_size(Bar()) - 1;
  }

  WindowDesc desc_ = Desc();
  std::unique_ptr<Gui> gui_;
  Widgets w_;
  int autostart_events_ = 0;
  std::vector<bool> seen_states_;
  std::function<void()> on_autostart_;
  int sync_clicks_ = 0;
};

TEST(GtkGuiAppTest, SecondToolkitSharesGtk) {
  auto first = MakeGui();
  ASSERT_NE(first, nullptr);
  auto second = MakeGui();
  ASSERT_NE(second, nullptr);
  WindowDesc a = Desc(), b = Desc();
  a.title = "first";
  b.title = "second";
  ASSERT_TRUE(first->Create(a));
  ASSERT_TRUE(second->Create(b));
  EXPECT_FALSE(first->Create(a)) << "a second window from one toolkit";
  bool ran = false;
  second->Post([&] { ran = true; });
  EXPECT_TRUE(PumpUntil([&] { return ran; }));
}

// The window names its launcher, so that desktops match the window to it.
TEST_F(GtkGuiTest, WindowNamesItsLauncher) {
  Open();
  EXPECT_STREQ(g_get_prgname(), "fraymark-uploader");
  EXPECT_STREQ(g_get_application_name(), "Fraymark Uploader");
  EXPECT_EQ(gtk_window_get_icon(GTK_WINDOW(w_.window)), nullptr);
}

// The window draws without OpenGL: GDK does not map the system's GL driver
// (Mesa and LLVM, some 50 MB resident) to show labels and a text box.
TEST_F(GtkGuiTest, ShowsWithoutMappingAGlDriver) {
  Open();
  Pump();
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    EXPECT_EQ(line.find("_dri.so"), std::string::npos) << line;
    EXPECT_EQ(line.find("libGLX"), std::string::npos) << line;
    EXPECT_EQ(line.find("libLLVM"), std::string::npos) << line;
  }
}

// The module file as the program opens it: dlopen beside the executable
// (here the test program), its entry point found, a working toolkit.
TEST(GtkGuiAppTest, ModuleBesideTheProgramMakesAWorkingToolkit) {
  auto local = MakeGui();
  ASSERT_NE(local, nullptr);
  char exe[4096] = "";
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string path = exe;
  path = path.substr(0, path.rfind('/') + 1) + FRAYMARK_GTK_MODULE_NAME;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto open = reinterpret_cast<FraymarkWindowModuleOpenFn>(
      dlsym(handle, FRAYMARK_WINDOW_MODULE_SYMBOL));
  ASSERT_NE(open, nullptr);
  auto gui = OpenWindowModule(open, GuiOptions());
  ASSERT_TRUE(gui) << gui.error().message();
  WindowDesc desc = Desc();
  desc.title = "from the module";
  ASSERT_TRUE((*gui)->Create(desc));
  Widgets w = Find(desc.title);
  ASSERT_NE(w.log, nullptr);
  (*gui)->AppendLog("through the module\r\n");
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w.log));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  char* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  EXPECT_STREQ(text, "through the module");
  g_free(text);
}

// Without a screen the toolkit fails with the reason. Each case runs in a
// fresh process (GTK not started yet) with its own environment.
struct DisplayCase {
  const char* name;
  const char* display;  // nullptr: unset
  const char* wayland;
  const char* expected;  // the error, a regular expression
};

class DisplayTest : public ::testing::TestWithParam<DisplayCase> {};

void SetOrUnset(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

TEST_P(DisplayTest, FailsWithTheReason) {
  const DisplayCase& c = GetParam();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("GDK_BACKEND");
        SetOrUnset("DISPLAY", c.display);
        SetOrUnset("WAYLAND_DISPLAY", c.wayland);
        auto gui = OpenWindowModule(FraymarkWindowModuleOpen, GuiOptions());
        std::fprintf(stderr, "[%s]\n",
                     gui ? "" : gui.error().message().c_str());
        std::exit(gui ? 4 : 3);
      },
      ::testing::ExitedWithCode(3), std::string("\\[") + c.expected + "\\]");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayTest,
    ::testing::Values(
        DisplayCase{"NoneSet", nullptr, nullptr,
                    "no display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
        DisplayCase{"EmptyCountsAsUnset", "", "",
                    "no display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
        // No X server answers on display 97 here, nor a Wayland one.
        DisplayCase{"NoServer", ":97", nullptr,
                    "cannot connect to the display \":97\""},
        DisplayCase{"NoWaylandServer", nullptr, "wayland-97",
                    "cannot connect to the display \"wayland-97\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GtkGuiTest, TextsAndOrder) {
  Open();
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(w_.window)), desc_.title);
  // Shown as they are: no markup, no mnemonics.
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(w_.api)), desc_.api_text);
  EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(w_.api)));
  EXPECT_FALSE(gtk_label_get_use_underline(GTK_LABEL(w_.api)));
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(w_.files)), desc_.files_text);
  EXPECT_EQ(ButtonLabel(w_.check), desc_.autostart_text);
  EXPECT_FALSE(gtk_button_get_use_underline(GTK_BUTTON(w_.check)));
  EXPECT_EQ(ButtonLabel(w_.button), desc_.sync_text);
  EXPECT_FALSE(gtk_button_get_use_underline(GTK_BUTTON(w_.button)));
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w_.check)));
  EXPECT_FALSE(gui_->AutoStartChecked());
  EXPECT_EQ(LogText(), "");
  // Top to bottom: labels, log, then the row; check box left of button.
  const GtkAllocation api = InWindow(w_.api), files = InWindow(w_.files),
                      log = InWindow(w_.scroller), check = InWindow(w_.check),
                      button = InWindow(w_.button);
  EXPECT_LE(api.y + api.height, files.y);
  EXPECT_LE(files.y + files.height, log.y);
  EXPECT_LE(log.y + log.height, check.y);
  EXPECT_LE(check.x + check.width, button.x);
}

TEST_F(GtkGuiTest, LogBoxSettings) {
  Open();
  GtkTextView* view = GTK_TEXT_VIEW(w_.log);
  EXPECT_FALSE(gtk_text_view_get_editable(view));
  EXPECT_FALSE(gtk_text_view_get_cursor_visible(view));
  EXPECT_EQ(gtk_text_view_get_wrap_mode(view), GTK_WRAP_WORD_CHAR);
  GtkPolicyType h, v;
  gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(w_.scroller), &h, &v);
  EXPECT_EQ(h, GTK_POLICY_NEVER);
  EXPECT_EQ(v, GTK_POLICY_AUTOMATIC);
  // A fixed-width font of 9 pt.
  PangoContext* pango = gtk_widget_get_pango_context(w_.log);
  const PangoFontDescription* font = pango_context_get_font_description(pango);
  EXPECT_EQ(pango_font_description_get_size(font), 9 * PANGO_SCALE)
      << pango_font_description_to_string(font);
  PangoLayout* layout = gtk_widget_create_pango_layout(w_.log, "i");
  int narrow = 0, wide = 0;
  pango_layout_get_pixel_size(layout, &narrow, nullptr);
  pango_layout_set_text(layout, "W", -1);
  pango_layout_get_pixel_size(layout, &wide, nullptr);
  g_object_unref(layout);
  EXPECT_EQ(narrow, wide) << pango_font_description_get_family(font)
                          << " is not fixed-width";
  // A long line without spaces wraps inside the box instead of scrolling.
  gui_->AppendLog(std::string(2000, 'x') + "\r\n");
  Settle();
  EXPECT_EQ(gtk_text_buffer_get_line_count(Buffer()), 1);
  EXPECT_LE(Box(w_.log).width, Box(w_.scroller).width);
}

TEST_F(GtkGuiTest, LayoutMarginsSpacingAndStretch) {
  Open();
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(w_.column)), 9u);
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(w_.column)), 6);
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(w_.row)), 6);
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(w_.row)), 0u);

  // Where the widgets are: 9 from the edges, 6 apart.
  const GtkAllocation win = Box(w_.window);
  const GtkAllocation api = InWindow(w_.api), files = InWindow(w_.files),
                      log = InWindow(w_.scroller), check = InWindow(w_.check),
                      button = InWindow(w_.button), row = InWindow(w_.row);
  EXPECT_EQ(api.x, 9);
  EXPECT_EQ(api.y, 9);
  EXPECT_EQ(files.y, api.y + api.height + 6);
  EXPECT_EQ(log.y, files.y + files.height + 6);
  EXPECT_EQ(log.x, 9);
  EXPECT_EQ(log.width, win.width - 18);
  EXPECT_EQ(check.x, 9);
  EXPECT_EQ(button.x + button.width, win.width - 9);
  EXPECT_EQ(row.y + row.height, win.height - 9);
  EXPECT_EQ(row.y, log.y + log.height + 6);

  // Spare height goes to the log alone; spare width moves the button.
  gtk_window_resize(GTK_WINDOW(w_.window), win.width + 100, win.height + 80);
  ASSERT_TRUE(PumpUntil([&] {
    return Box(w_.window).width == win.width + 100 &&
           InWindow(w_.scroller).height == log.height + 80;
  }));
  EXPECT_EQ(InWindow(w_.api).width, api.width + 100);
  EXPECT_EQ(InWindow(w_.scroller).width, log.width + 100);
  EXPECT_EQ(InWindow(w_.check).y, check.y + 80);
  EXPECT_EQ(InWindow(w_.check).x, check.x);
  EXPECT_EQ(InWindow(w_.button).x, button.x + 100);
  EXPECT_EQ(InWindow(w_.button).y, button.y + 80);
}

TEST_F(GtkGuiTest, SizeAndMinimumSize) {
  Open();
  // No window manager runs here: the window's size is its outer size.
  EXPECT_EQ(Box(w_.window).width, 680);
  EXPECT_EQ(Box(w_.window).height, 420);
  int min_w = 0, min_h = 0;
  gtk_widget_get_size_request(w_.window, &min_w, &min_h);
  EXPECT_EQ(min_w, 560);
  EXPECT_EQ(min_h, 320);
  // At the least size nothing is cut or overlaps.
  gtk_window_resize(GTK_WINDOW(w_.window), 100, 100);
  ASSERT_TRUE(PumpUntil([&] { return Box(w_.window).width == 560; }));
  EXPECT_EQ(Box(w_.window).height, 320);
  int natural = 0;
  gtk_widget_get_preferred_width(w_.check, nullptr, &natural);
  EXPECT_GE(Box(w_.check).width, natural);
  gtk_widget_get_preferred_width(w_.button, nullptr, &natural);
  EXPECT_GE(Box(w_.button).width, natural);
  EXPECT_LT(InWindow(w_.check).x + Box(w_.check).width, InWindow(w_.button).x);
  EXPECT_GT(Box(w_.scroller).height, 3 * 9);
}

// A long URL does not widen the window: the label is cut at its edge.
TEST_F(GtkGuiTest, LongApiTextKeepsTheSize) {
  desc_.api_text = "API: https://example.com/" + std::string(400, 'a');
  Open();
  EXPECT_EQ(Box(w_.window).width, 680);
  EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(w_.api)), PANGO_ELLIPSIZE_END);
}

struct AppendCase {
  const char* name;
  std::vector<std::string> pieces;
  std::string shown;
};

class AppendTest : public GtkGuiTest,
                   public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AppendTest, OneLinePerLine) {
  Open();
  for (const std::string& piece : GetParam().pieces) gui_->AppendLog(piece);
  EXPECT_EQ(LogText(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendTest,
    ::testing::Values(
        AppendCase{"One", {"21:05:03  x\r\n"}, "21:05:03  x"},
        AppendCase{"Two", {"a\r\n", "b\r\n"}, "a\nb"},
        AppendCase{"TwoInOnePiece", {"a\r\nb\r\n"}, "a\nb"},
        AppendCase{"LineInPieces", {"par", "tial\r\n", "x\r\n"}, "partial\nx"},
        AppendCase{"EmptyLineKept", {"a\r\n", "\r\n", "b\r\n"}, "a\n\nb"},
        AppendCase{"BareLineFeed", {"a\n", "b\n"}, "a\nb"},
        AppendCase{"Utf8", {"no api_url — débug\r\n"}, "no api_url — débug"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GtkGuiTest, AppendKeepsSelectionAndCannotBeEdited) {
  Open();
  gui_->AppendLog("alpha\r\n");
  gui_->AppendLog("beta\r\n");
  GtkTextIter from, to;
  gtk_text_buffer_get_iter_at_offset(Buffer(), &from, 2);
  gtk_text_buffer_get_iter_at_offset(Buffer(), &to, 8);  // "pha" "\n" "be"
  gtk_text_buffer_select_range(Buffer(), &to, &from);
  gui_->AppendLog("gamma\r\n");
  ASSERT_TRUE(gtk_text_buffer_get_selection_bounds(Buffer(), &from, &to));
  EXPECT_EQ(gtk_text_iter_get_offset(&from), 2);
  EXPECT_EQ(gtk_text_iter_get_offset(&to), 8);
  char* selected = gtk_text_buffer_get_text(Buffer(), &from, &to, TRUE);
  EXPECT_STREQ(selected, "pha\nbe");
  g_free(selected);
  // Typing into the box changes nothing.
  gtk_widget_grab_focus(w_.log);
  g_signal_emit_by_name(w_.log, "insert-at-cursor", "typed");
  g_signal_emit_by_name(w_.log, "backspace");
  EXPECT_EQ(LogText(), "alpha\nbeta\ngamma");
}

TEST_F(GtkGuiTest, ViewFollowsTheEndOnlyWhenItShowedTheEnd) {
  Open();
  for (int i = 0; i < 200; ++i) {
    gui_->AppendLog("line " + std::to_string(i) + "\r\n");
  }
  Settle();
  GtkAdjustment* bar = Bar();
  ASSERT_GT(gtk_adjustment_get_upper(bar), gtk_adjustment_get_page_size(bar));
  ASSERT_TRUE(PumpUntil([&] { return AtEnd(); }));
  // The user scrolls up to read: new lines leave the view where it is.
  gtk_adjustment_set_value(bar, 10);
  Settle();
  gui_->AppendLog("more\r\n");
  Settle();
  EXPECT_EQ(gtk_adjustment_get_value(bar), 10);
  // Back at the end, it follows again.
  gtk_adjustment_set_value(
      bar, gtk_adjustment_get_upper(bar) - gtk_adjustment_get_page_size(bar));
  Settle();
  const double before = gtk_adjustment_get_upper(bar);
  gui_->AppendLog("and more\r\n");
  ASSERT_TRUE(PumpUntil(
      [&] { return gtk_adjustment_get_upper(bar) > before && AtEnd(); }));
}

class LogCapTest : public GtkGuiTest,
                   public ::testing::WithParamInterface<int> {};

TEST_P(LogCapTest, KeepsTheNewestAndKeepsShowingNewOnes) {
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
  EXPECT_EQ(LogText(), expected(3 * cap + 2));
  gui_->AppendLog("line " + std::to_string(3 * cap + 3) + "\r\n");
  EXPECT_EQ(LogText(), expected(3 * cap + 3));
  EXPECT_TRUE(PumpUntil([&] { return AtEnd(); }));
}

INSTANTIATE_TEST_SUITE_P(Caps, LogCapTest, ::testing::Values(1, 5, 100));

TEST_F(GtkGuiTest, DefaultCapIsTheDocumentedOne) {
  Open();
  for (int i = 1; i <= kLogMaxLines + 5; ++i) {
    gui_->AppendLog(std::to_string(i) + "\r\n");
  }
  EXPECT_EQ(gtk_text_buffer_get_line_count(Buffer()), kLogMaxLines);
  GtkTextIter start, end;
  gtk_text_buffer_get_start_iter(Buffer(), &start);
  end = start;
  gtk_text_iter_forward_to_line_end(&end);
  char* first = gtk_text_buffer_get_text(Buffer(), &start, &end, TRUE);
  EXPECT_STREQ(first, "6");
  g_free(first);
}

TEST_F(GtkGuiTest, SetAutoStartCheckedRaisesOncePerChange) {
  Open();
  gui_->SetAutoStartChecked(false);  // already so
  EXPECT_EQ(autostart_events_, 0);
  gui_->SetAutoStartChecked(true);
  EXPECT_EQ(autostart_events_, 1);
  EXPECT_TRUE(gui_->AutoStartChecked());
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w_.check)));
  gui_->SetAutoStartChecked(true);
  EXPECT_EQ(autostart_events_, 1);
  gui_->SetAutoStartChecked(false);
  EXPECT_EQ(autostart_events_, 2);
  // The handler ran at once and saw the new state each time.
  EXPECT_THAT(seen_states_, ::testing::ElementsAre(true, false));
}

TEST_F(GtkGuiTest, UserTogglesRaiseOncePerToggle) {
  Open();
  gtk_button_clicked(GTK_BUTTON(w_.check));
  EXPECT_EQ(autostart_events_, 1);
  EXPECT_TRUE(gui_->AutoStartChecked());
  gtk_button_clicked(GTK_BUTTON(w_.check));
  EXPECT_EQ(autostart_events_, 2);
  // The keyboard: Space on the focused box.
  gtk_widget_grab_focus(w_.check);
  gtk_widget_activate(w_.check);
  EXPECT_TRUE(PumpUntil([&] { return autostart_events_ == 3; }));
  EXPECT_THAT(seen_states_, ::testing::ElementsAre(true, false, true));
}

// The handler may set the box back from inside (after a failed write):
// that raises one more event and the box ends as set.
TEST_F(GtkGuiTest, HandlerRevertsTheBox) {
  Open();
  bool revert = true;
  on_autostart_ = [&] {
    if (std::exchange(revert, false)) {
      gui_->SetAutoStartChecked(!gui_->AutoStartChecked());
    }
  };
  gtk_button_clicked(GTK_BUTTON(w_.check));
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w_.check)));
  EXPECT_THAT(seen_states_, ::testing::ElementsAre(true, false));
  gtk_button_clicked(GTK_BUTTON(w_.check));
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w_.check)));
  EXPECT_THAT(seen_states_, ::testing::ElementsAre(true, false, true));
}

TEST_F(GtkGuiTest, SyncButtonRaisesOncePerClick) {
  Open();
  gtk_button_clicked(GTK_BUTTON(w_.button));
  EXPECT_EQ(sync_clicks_, 1);
  gtk_button_clicked(GTK_BUTTON(w_.button));
  EXPECT_EQ(sync_clicks_, 2);
  gtk_widget_grab_focus(w_.button);
  gtk_widget_activate(w_.button);
  EXPECT_TRUE(PumpUntil([&] { return sync_clicks_ == 3; }));
  EXPECT_EQ(autostart_events_, 0);
}

TEST_F(GtkGuiTest, PostRunsLaterInOrder) {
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
  ASSERT_TRUE(PumpUntil([&] { return ran.size() == 4; }));
  EXPECT_THAT(ran, ::testing::ElementsAre(1, 2, 3, 4));
}

// Lines logged on several threads reach the log in the order of logging.
TEST_F(GtkGuiTest, LinesFromOtherThreadsArriveInLoggingOrder) {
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
  // The UI thread keeps dispatching while they log.
  ASSERT_TRUE(PumpUntil([&] {
    return gtk_text_buffer_get_line_count(Buffer()) == kThreads * kLines &&
           LogText().ends_with(std::to_string(kThreads * kLines - 1));
  }));
  for (auto& t : threads) t.join();
  Pump();
  std::string want;
  for (int i = 0; i < kThreads * kLines; ++i) {
    if (i > 0) want += '\n';
    want += std::to_string(i);
  }
  EXPECT_EQ(LogText(), want);
}

struct BoxCase {
  const char* name;
  bool owned;
};

class ErrorBoxTest : public GtkGuiTest,
                     public ::testing::WithParamInterface<BoxCase> {};

TEST_P(ErrorBoxTest, ModalErrorBoxWithOneOkButton) {
  Open();
  const std::string text = "Could not update the startup setting:\n<b>x</b>";
  ModalCloser closer([&](GtkMessageDialog* box) {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Fraymark Uploader");
    char* shown = nullptr;
    gboolean markup = TRUE;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(box, "text", &shown, "use-markup", &markup, "message-type",
                 &type, nullptr);
    EXPECT_EQ(std::string(shown ? shown : ""), text);
    g_free(shown);
    EXPECT_FALSE(markup);
    EXPECT_EQ(type, GTK_MESSAGE_ERROR);
    // One button, OK.
    EXPECT_NE(
        gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK),
        nullptr);
    int buttons = 0;
    GtkWidget* area = gtk_widget_get_parent(
        gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK));
    for (GtkWidget* child : Children(area)) buttons += GTK_IS_BUTTON(child);
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)),
              GetParam().owned ? GTK_WINDOW(w_.window) : nullptr);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(box)));
  });
  gui_->ShowErrorBox(GetParam().owned, "Fraymark Uploader", text);
  EXPECT_EQ(closer.boxes(), 1);
  Pump();
  EXPECT_TRUE(Windows("Fraymark Uploader").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorBoxTest,
                         ::testing::Values(BoxCase{"Owned", true},
                                           BoxCase{"NoOwner", false}),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// A box of a toolkit without a window (fatalBox's case).
TEST(GtkGuiAppTest, ErrorBoxWithoutWindow) {
  auto gui = MakeGui();
  ASSERT_NE(gui, nullptr);
  ModalCloser closer([](GtkMessageDialog* box) {
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)), nullptr);
    char* shown = nullptr;
    g_object_get(box, "text", &shown, nullptr);
    EXPECT_STREQ(shown, "config.json: bad");
    g_free(shown);
  });
  gui->ShowErrorBox(true, "Fraymark Uploader", "config.json: bad");
  EXPECT_EQ(closer.boxes(), 1);
}

// Queued functions wait while an error box is open and run after it in
// order, those queued before it first.
TEST_F(GtkGuiTest, QueueWaitsWhileErrorBoxIsOpen) {
  Open();
  gui_->Post([this] { gui_->AppendLog("before\r\n"); });
  std::string shown_while_open = "not inspected";
  ModalCloser closer([&](GtkMessageDialog*) {
    std::thread logger([this] {
      for (int i = 1; i <= 3; ++i) {
        const std::string line = "during " + std::to_string(i) + "\r\n";
        gui_->Post([this, line] { gui_->AppendLog(line); });
      }
    });
    logger.join();
    // The box's own loop would dispatch the wake-ups meanwhile.
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(nullptr, FALSE);
    }
    shown_while_open = LogText();
  });
  gui_->ShowErrorBox(true, "Fraymark Uploader", "failed");
  EXPECT_EQ(shown_while_open, "");
  ASSERT_TRUE(PumpUntil(
      [&] { return LogText() == "before\nduring 1\nduring 2\nduring 3"; }));
  // The queue works as before after the box.
  gui_->Post([this] { gui_->AppendLog("after\r\n"); });
  ASSERT_TRUE(PumpUntil([&] { return LogText().ends_with("\nafter"); }));
}

// Ends Run's loop by closing the main window if it has not ended by itself,
// so that a fault fails the test instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(GtkWidget* window) : window_(window) {
    source_ = g_timeout_add(
        static_cast<guint>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kWait)
                .count()),
        Fire, this);
  }
  ~Watchdog() {
    if (source_ != 0) g_source_remove(source_);
  }
  bool fired() const { return fired_; }

 private:
  static gboolean Fire(gpointer data) {
    auto* self = static_cast<Watchdog*>(data);
    self->fired_ = true;
    self->source_ = 0;
    gtk_window_close(GTK_WINDOW(self->window_));
    return G_SOURCE_REMOVE;
  }
  GtkWidget* window_;
  guint source_ = 0;
  bool fired_ = false;
};

// A message box after the loop has ended waits for the user: nothing of
// the loop's end is left over to end the box's loop at once.
void ExpectNextBoxWaits(Gui& gui) {
  ModalCloser closer([](GtkMessageDialog*) {});
  gui.ShowErrorBox(false, "Fraymark Uploader", "after the loop");
  EXPECT_EQ(closer.boxes(), 1) << "the box did not wait for the user";
}

TEST_F(GtkGuiTest, RunEndsWhenTheWindowIsClosed) {
  Open();
  // Closed from a function queued on another thread: the queue is served
  // by Run's loop, and closing the window ends it.
  bool ran = false;
  std::thread closer([&] {
    gui_->Post([&] {
      ran = true;
      gtk_window_close(GTK_WINDOW(w_.window));
    });
  });
  Watchdog watchdog(w_.window);
  gui_->Run();
  closer.join();
  EXPECT_FALSE(watchdog.fired());
  EXPECT_TRUE(ran);
  EXPECT_FALSE(gtk_widget_get_visible(w_.window));
  ExpectNextBoxWaits(*gui_);
}

// Another top-level window left open does not keep Run going once the main
// window is closed.
TEST_F(GtkGuiTest, RunEndsWithOtherWindowsOpen) {
  Open();
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(other), "other");
  gtk_widget_show(other);
  gui_->Post([this] { gtk_window_close(GTK_WINDOW(w_.window)); });
  {
    Watchdog watchdog(w_.window);
    gui_->Run();
    EXPECT_FALSE(watchdog.fired());
  }
  ExpectNextBoxWaits(*gui_);
  gtk_widget_destroy(other);
}

// Closing the window outside Run leaves later loops alone too, and a Run
// after it returns at once.
TEST_F(GtkGuiTest, CloseOutsideRunEndsNoLaterLoop) {
  Open();
  gtk_window_close(GTK_WINDOW(w_.window));
  Pump();
  ExpectNextBoxWaits(*gui_);
  gui_->Run();
}

// Functions still queued when the toolkit goes are dropped, not run on
// freed memory; the module hands each back across its C interface, so that
// what it holds is freed.
TEST(GtkGuiAppTest, QueuedFunctionsDieWithTheToolkit) {
  auto gui = MakeGui();
  ASSERT_NE(gui, nullptr);
  ASSERT_TRUE(gui->Create(Desc()));
  bool ran = false;
  auto held = std::make_shared<int>(0);
  gui->Post([&ran, held] { ran = true; });
  EXPECT_EQ(held.use_count(), 2);
  gui.reset();
  Pump();
  EXPECT_FALSE(ran);
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace fraymark
