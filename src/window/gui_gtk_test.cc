// The GTK 3 window toolkit, in-process on a virtual X display: the real
// widgets driven through the Gui interface, found and worked as a user
// would (their texts, places, clicks and keys). The tests every module
// must pass run here over GtkDriver (gui_contract_test.h); those below are
// GTK's own: its widgets' settings, layout and sizes.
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

#include "window/gui.h"
#include "window/gui_contract_test.h"
#include "window/toolkit_driver_test.h"

namespace fraymark {
namespace {

using testing::ContractDesc;
using testing::MakeModuleGui;

// Dispatches GLib's sources until `done` holds or the wait runs out.
bool PumpUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + testing::kWindowWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Dispatches what is due now.
void Pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

std::vector<GtkWidget*> Children(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = list; l != nullptr; l = l->next) {
    out.push_back(GTK_WIDGET(l->data));
  }
  g_list_free(list);
  return out;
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

Widgets FindWidgets(const std::string& title) {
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

// The GTK toolkit's widgets, read and worked as a user would, for the tests
// that every module must pass (gui_contract_test.h, mainwindow_ui_test.h).
class GtkDriver : public testing::ToolkitDriver {
 public:
  ~GtkDriver() override {
    if (closer_ != 0) g_source_remove(closer_);
    if (watchdog_ != 0) g_source_remove(watchdog_);
  }

  bool Find(const std::string& title) override {
    w_ = FindWidgets(title);
    if (w_.log == nullptr || w_.check == nullptr || w_.button == nullptr) {
      return false;
    }
    return PumpUntil([&] {
      return gtk_widget_get_mapped(w_.window) && Box(w_.log).height > 1;
    });
  }

  std::string Title() override {
    return gtk_window_get_title(GTK_WINDOW(w_.window));
  }
  std::string ApiText() override {
    return gtk_label_get_text(GTK_LABEL(w_.api));
  }
  std::string FilesText() override {
    return gtk_label_get_text(GTK_LABEL(w_.files));
  }
  std::string CheckText() override { return ButtonLabel(w_.check); }
  std::string ButtonText() override { return ButtonLabel(w_.button); }
  bool Checked() override {
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w_.check));
  }
  bool ButtonEnabled() override { return gtk_widget_is_sensitive(w_.button); }
  bool WindowVisible() override { return gtk_widget_get_visible(w_.window); }

  std::string LogText() override {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w_.log));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    char* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    std::string out = text;
    g_free(text);
    return out;
  }

  bool LogShowsEnd() override {
    GtkAdjustment* bar =
        gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(w_.scroller));
    return gtk_adjustment_get_value(bar) >=
           gtk_adjustment_get_upper(bar) - gtk_adjustment_get_page_size(bar) -
               1;
  }

  // What a click does: GTK's own handler of a button's release.
  void ClickCheck() override { gtk_button_clicked(GTK_BUTTON(w_.check)); }
  void ClickButton() override { gtk_button_clicked(GTK_BUTTON(w_.button)); }
  // What Space does on a focused button: its "activate" signal.
  void KeyCheck() override {
    gtk_widget_grab_focus(w_.check);
    gtk_widget_activate(w_.check);
  }
  void KeyButton() override {
    gtk_widget_grab_focus(w_.button);
    gtk_widget_activate(w_.button);
  }
  void CloseWindow() override { gtk_window_close(GTK_WINDOW(w_.window)); }

  bool WaitFor(const std::function<bool()>& done) override {
    return PumpUntil(done);
  }

  void Dispatch(std::chrono::milliseconds time) override {
    const auto end = std::chrono::steady_clock::now() + time;
    do {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
  }

  void CloseBoxes(std::function<void(const testing::BoxSeen&)> inspect,
                  bool every_box) override {
    if (closer_ != 0) g_source_remove(closer_);
    inspect_ = std::move(inspect);
    every_box_ = every_box;
    closer_ = g_timeout_add(5, CloseBox, this);
  }
  int BoxesClosed() override { return boxes_; }

  void ArmWatchdog() override {
    fired_ = false;
    watchdog_ =
        g_timeout_add(static_cast<guint>(
                          std::chrono::duration_cast<std::chrono::milliseconds>(
                              testing::kWindowWait)
                              .count()),
                      Fire, this);
  }
  bool DisarmWatchdog() override {
    if (watchdog_ != 0) g_source_remove(watchdog_);
    watchdog_ = 0;
    return fired_;
  }

 private:
  static gboolean CloseBox(gpointer data) {
    auto* self = static_cast<GtkDriver*>(data);
    GList* list = gtk_window_list_toplevels();
    GtkMessageDialog* box = nullptr;
    for (GList* l = list; l != nullptr; l = l->next) {
      if (GTK_IS_MESSAGE_DIALOG(l->data) &&
          gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
        box = GTK_MESSAGE_DIALOG(l->data);
      }
    }
    g_list_free(list);
    if (box == nullptr) return G_SOURCE_CONTINUE;
    ++self->boxes_;
    GtkWidget* ok =
        gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    if (self->inspect_) self->inspect_(Seen(box, ok, self->w_.window));
    EXPECT_NE(ok, nullptr);
    if (ok != nullptr) gtk_button_clicked(GTK_BUTTON(ok));
    if (self->every_box_) return G_SOURCE_CONTINUE;
    self->closer_ = 0;
    return G_SOURCE_REMOVE;
  }

  static testing::BoxSeen Seen(GtkMessageDialog* box, GtkWidget* ok,
                               GtkWidget* main) {
    testing::BoxSeen seen;
    const char* title = gtk_window_get_title(GTK_WINDOW(box));
    seen.title = title ? title : "";
    char* text = nullptr;
    gboolean markup = TRUE;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(box, "text", &text, "use-markup", &markup, "message-type",
                 &type, nullptr);
    seen.text = text ? text : "";
    g_free(text);
    seen.plain_text = !markup;
    seen.error_icon = type == GTK_MESSAGE_ERROR;
    int buttons = 0;
    if (ok != nullptr) {
      for (GtkWidget* child : Children(gtk_widget_get_parent(ok))) {
        buttons += GTK_IS_BUTTON(child);
      }
    }
    seen.one_ok_button = ok != nullptr && buttons == 1;
    seen.modal = gtk_window_get_modal(GTK_WINDOW(box));
    GtkWindow* owner = gtk_window_get_transient_for(GTK_WINDOW(box));
    seen.owned_by_main = main != nullptr && owner == GTK_WINDOW(main);
    seen.owned_by_none = owner == nullptr;
    return seen;
  }

  static gboolean Fire(gpointer data) {
    auto* self = static_cast<GtkDriver*>(data);
    self->fired_ = true;
    self->watchdog_ = 0;
    if (self->w_.window != nullptr) {
      gtk_window_close(GTK_WINDOW(self->w_.window));
    }
    return G_SOURCE_REMOVE;
  }

  Widgets w_;
  std::function<void(const testing::BoxSeen&)> inspect_;
  bool every_box_ = false;
  guint closer_ = 0;
  int boxes_ = 0;
  guint watchdog_ = 0;
  bool fired_ = false;
};

class GtkGuiTest : public ::testing::Test {
 protected:
  void Open(const GuiOptions& options = {}) {
    gui_ = MakeModuleGui(options);
    ASSERT_NE(gui_, nullptr);
    ASSERT_TRUE(gui_->Create(desc_));
    ASSERT_TRUE(ui_.Find(desc_.title));
    w_ = FindWidgets(desc_.title);
  }

  void TearDown() override {
    gui_.reset();
    Pump();
  }

  GtkTextBuffer* Buffer() const {
    return gtk_text_view_get_buffer(GTK_TEXT_VIEW(w_.log));
  }

  std::string LogText() { return ui_.LogText(); }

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

  bool AtEnd() { return ui_.LogShowsEnd(); }

  WindowDesc desc_ = ContractDesc();
  std::unique_ptr<Gui> gui_;
  GtkDriver ui_;
  Widgets w_;
};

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
  auto local = MakeModuleGui();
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
  WindowDesc desc = ContractDesc();
  desc.title = "from the module";
  ASSERT_TRUE((*gui)->Create(desc));
  Widgets w = FindWidgets(desc.title);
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

TEST_P(DisplayTest, FailsWithTheReason) {
  const DisplayCase& c = GetParam();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("GDK_BACKEND");
        testing::SetOrUnsetEnv("DISPLAY", c.display);
        testing::SetOrUnsetEnv("WAYLAND_DISPLAY", c.wayland);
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

// Another top-level window left open does not keep Run going once the main
// window is closed.
TEST_F(GtkGuiTest, RunEndsWithOtherWindowsOpen) {
  Open();
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(other), "other");
  gtk_widget_show(other);
  gui_->Post([this] { gtk_window_close(GTK_WINDOW(w_.window)); });
  ui_.ArmWatchdog();
  gui_->Run();
  EXPECT_FALSE(ui_.DisarmWatchdog());
  testing::ExpectNextBoxWaits(ui_, *gui_);
  gtk_widget_destroy(other);
}

}  // namespace

namespace testing {
std::unique_ptr<ToolkitDriver> NewToolkitDriver() {
  return std::make_unique<GtkDriver>();
}
}  // namespace testing

}  // namespace fraymark
