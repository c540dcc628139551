// The window toolkit on Linux where Qt 6 cannot load: GTK 3, which stock
// GNOME, Cinnamon and most other desktops carry. Built into a module of its
// own (libfraymark-window-gtk.so) that the program opens only in window
// mode when the Qt module cannot be loaded, and linked directly into its
// window tests; both reach it through the C interface of gui_module.h.
// Only calls that GTK 3.24.33 (Ubuntu 22.04) has are used.
//
// GTK is started once per process, on the thread that first asks for a
// toolkit, which must stay the UI thread. Each Gui owns its main window and
// its queue of functions for the UI thread.
#include "window/gui_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/filename.h"
#include "window/gui.h"
#include "window/gui_module.h"
#include "window/uiqueue.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace fraymark {
namespace {

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Starts GTK once per process, or tells why there is no screen. GTK's own
// start-up says nothing of why it failed, so the usual causes are named.
bool StartGtk(std::string* error) {
  static bool started = false;
  if (started) return true;
  const std::string display = Getenv("DISPLAY");
  const std::string wayland = Getenv("WAYLAND_DISPLAY");
  if (display.empty() && wayland.empty() && Getenv("GDK_BACKEND").empty()) {
    *error = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
  }
  // The launcher's name (fraymark-uploader.desktop): the X11 window class
  // and the Wayland application id by which desktops match the window to
  // the launcher.
  g_set_prgname(kDesktopFileId);
  g_set_application_name("Fraymark Uploader");
  // Labels, buttons and a text box need no OpenGL. Without this, GDK opens
  // the system's GL driver on X11 to choose its visuals, which maps Mesa
  // and LLVM: some 50 MB more resident for an idle window. A value the
  // user set wins.
  g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) {
    *error = "cannot connect to the display \"" +
             (display.empty() ? wayland : display) + "\"";
    return false;
  }
  started = true;
  return true;
}

// The log box's font: Consolas 9 pt where it is installed, else the
// system's fixed-width font at 9 pt.
void SetLogFont(GtkWidget* view) {
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string text =
      "textview { font-family: Consolas, monospace; font-size: " +
      std::to_string(kLogFontPoints) + "pt; }";
  gtk_css_provider_load_from_data(css, text.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(view),
                                 GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

class GtkGui : public Gui {
 public:
  explicit GtkGui(const GuiOptions& options)
      : options_(options),
        alive_(std::make_shared<GtkGui*>(this)),
        weak_(alive_) {}

  ~GtkGui() override {
    // Pending wake-ups find the Gui gone; the window and its handlers go
    // first, then the queue drops what it still holds.
    alive_.reset();
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  Status Create(const WindowDesc& desc) override {
    if (window_ != nullptr) return Fail("the main window exists already");
    desc_ = desc;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), desc_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), kWindowWidth,
                                kWindowHeight);
    gtk_widget_set_size_request(window_, kWindowMinWidth, kWindowMinHeight);
    // Closing hides the window and ends Run's loop alone; the widgets stay
    // until the Gui goes.
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, kWindowSpacing);
    gtk_container_set_border_width(GTK_CONTAINER(column), kWindowMargin);
    gtk_container_add(GTK_CONTAINER(window_), column);

    gtk_box_pack_start(GTK_BOX(column), NewLabel(desc_.api_text), FALSE, FALSE,
                       0);
    gtk_box_pack_start(GTK_BOX(column), NewLabel(desc_.files_text), FALSE,
                       FALSE, 0);

    scroller_ = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_),
                                   GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller_),
                                        GTK_SHADOW_IN);
    log_ = gtk_text_view_new();
    atk_object_set_name(gtk_widget_get_accessible(log_), kLogAccessibleName);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(log_), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(log_), FALSE);
    // Paths have no spaces to break at: wrap inside words when needed.
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(log_), GTK_WRAP_WORD_CHAR);
    SetLogFont(log_);
    gtk_container_add(GTK_CONTAINER(scroller_), log_);
    gtk_box_pack_start(GTK_BOX(column), scroller_, TRUE, TRUE, 0);
    // The view follows the end while it shows the end: text is laid out
    // after it is appended, and each time that makes the log longer the
    // view moves down with it, unless the user has scrolled up.
    GtkAdjustment* bar =
        gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller_));
    g_signal_connect(bar, "changed", G_CALLBACK(OnLogResized), this);
    g_signal_connect(bar, "value-changed", G_CALLBACK(OnLogScrolled), this);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kWindowSpacing);
    // Labels without mnemonics: the texts show as they are.
    check_ = gtk_check_button_new_with_label(desc_.autostart_text.c_str());
    // "toggled" comes once per change of state, from a click as from
    // set_active: the handler sees the new state.
    g_signal_connect(check_, "toggled", G_CALLBACK(OnToggled), this);
    gtk_box_pack_start(GTK_BOX(row), check_, FALSE, FALSE, 0);
    GtkWidget* button = gtk_button_new_with_label(desc_.sync_text.c_str());
    g_signal_connect(button, "clicked", G_CALLBACK(OnClicked), this);
    gtk_box_pack_end(GTK_BOX(row), button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);

    gtk_widget_show_all(window_);
    return {};
  }

  bool AutoStartChecked() override {
    return check_ != nullptr &&
           gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check_));
  }

  void SetAutoStartChecked(bool checked) override {
    if (check_ == nullptr || AutoStartChecked() == checked) return;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check_), checked);
  }

  void Post(std::function<void()> fn) override {
    if (queue_.Push(std::move(fn))) ScheduleDrain();
  }

  void AppendLog(const std::string& text) override {
    if (log_ == nullptr) return;
    // Lines come with "\r\n": the break of the last line waits until more
    // text follows, so that no empty line shows at the bottom and the line
    // cap counts lines.
    std::string stripped;
    stripped.reserve(text.size());
    for (char c : text) {
      if (c != '\r') stripped.push_back(c);
    }
    const bool ends_line = !stripped.empty() && stripped.back() == '\n';
    if (ends_line) stripped.pop_back();
    const std::string piece = (line_open_ ? "\n" : "") + stripped;
    line_open_ = ends_line;
    if (piece.empty()) return;

    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(log_));
    // The user's selection, by offsets: appending and dropping lines at the
    // top must leave it on the same text.
    GtkTextIter from, to;
    const bool selected =
        gtk_text_buffer_get_selection_bounds(buffer, &from, &to);
    int sel_from = gtk_text_iter_get_offset(&from);
    int sel_to = gtk_text_iter_get_offset(&to);

    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_insert(buffer, &end, piece.data(),
                           static_cast<int>(piece.size()));

    const int lines = gtk_text_buffer_get_line_count(buffer);
    const int keep = std::max(1, options_.log_max_lines);
    if (options_.log_max_lines > 0 && lines > keep) {
      GtkTextIter top, cut;
      gtk_text_buffer_get_start_iter(buffer, &top);
      gtk_text_buffer_get_iter_at_line(buffer, &cut, lines - keep);
      const int dropped = gtk_text_iter_get_offset(&cut);
      gtk_text_buffer_delete(buffer, &top, &cut);
      sel_from = std::max(0, sel_from - dropped);
      sel_to = std::max(0, sel_to - dropped);
    }
    if (selected) {
      gtk_text_buffer_get_iter_at_offset(buffer, &from, sel_from);
      gtk_text_buffer_get_iter_at_offset(buffer, &to, sel_to);
      gtk_text_buffer_select_range(buffer, &to, &from);
    }
  }

  void ShowErrorBox(bool owned, const std::string& title,
                    const std::string& text) override {
    GtkWindow* owner =
        owned && window_ != nullptr ? GTK_WINDOW(window_) : nullptr;
    GtkWidget* box = gtk_message_dialog_new(
        owner,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL |
                                    GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    // The box's own loop dispatches GLib's sources, wake-ups included: the
    // queued functions wait until it is dismissed, then run in order.
    queue_.Hold();
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    queue_.Release();
    ScheduleDrain();
  }

  void Run() override {
    if (window_ == nullptr || !gtk_widget_get_visible(window_)) return;
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }

  // For the window tests: the widgets, which the Gui owns.
  GtkWidget* window() const { return window_; }

 private:
  GtkWidget* NewLabel(const std::string& text) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    // A long URL is cut at the window's edge rather than widening it.
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    return label;
  }

  static gboolean OnDelete(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* gui = static_cast<GtkGui*>(self);
    gtk_widget_hide(widget);
    if (gui->loop_ != nullptr) g_main_loop_quit(gui->loop_);
    return TRUE;
  }

  static bool ShowsTheEnd(GtkAdjustment* bar) {
    return gtk_adjustment_get_value(bar) >=
           gtk_adjustment_get_upper(bar) - gtk_adjustment_get_page_size(bar) -
               1;
  }

  static void OnLogScrolled(GtkAdjustment* bar, gpointer self) {
    static_cast<GtkGui*>(self)->follow_end_ = ShowsTheEnd(bar);
  }

  static void OnLogResized(GtkAdjustment* bar, gpointer self) {
    if (!static_cast<GtkGui*>(self)->follow_end_) return;
    gtk_adjustment_set_value(
        bar, gtk_adjustment_get_upper(bar) - gtk_adjustment_get_page_size(bar));
  }

  static void OnToggled(GtkToggleButton*, gpointer self) {
    auto* gui = static_cast<GtkGui*>(self);
    if (gui->desc_.on_autostart_changed) gui->desc_.on_autostart_changed();
  }

  static void OnClicked(GtkButton*, gpointer self) {
    auto* gui = static_cast<GtkGui*>(self);
    if (gui->desc_.on_sync_clicked) gui->desc_.on_sync_clicked();
  }

  // Runs the queue from GLib's main loop, as soon as it dispatches. Any
  // thread: the default main context takes sources from every thread, and
  // the wake-up holds only a weak reference to the Gui.
  void ScheduleDrain() {
    auto* weak = new std::weak_ptr<GtkGui*>(weak_);
#if defined(__SANITIZE_THREAD__)
    __tsan_release(weak);
#endif
    // Never run here and now, also on the UI thread: Post returns first.
    g_idle_add_full(G_PRIORITY_DEFAULT, Drain, weak, FreeWeak);
  }

  static gboolean Drain(gpointer data) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(data);
#endif
    auto* weak = static_cast<std::weak_ptr<GtkGui*>*>(data);
    if (std::shared_ptr<GtkGui*> gui = weak->lock()) {
      (*gui)->queue_.RunPending();
    }
    return G_SOURCE_REMOVE;
  }

  static void FreeWeak(gpointer data) {
    delete static_cast<std::weak_ptr<GtkGui*>*>(data);
  }

  GuiOptions options_;
  WindowDesc desc_;
  UiQueue queue_;
  std::shared_ptr<GtkGui*> alive_;     // UI thread; reset when the Gui goes
  const std::weak_ptr<GtkGui*> weak_;  // copied by Post on any thread
  GtkWidget* window_ = nullptr;
  GtkWidget* scroller_ = nullptr;  // owned by window_
  GtkWidget* log_ = nullptr;       // owned by window_
  GtkWidget* check_ = nullptr;     // owned by window_
  GMainLoop* loop_ = nullptr;      // while Run runs
  bool follow_end_ = true;         // the log's view shows its end
  bool line_open_ = false;         // the last line's break is still due
};

}  // namespace
}  // namespace fraymark

// The module's one visible symbol.
extern "C" __attribute__((visibility("default"))) int FraymarkWindowModuleOpen(
    int abi, int log_max_lines, FraymarkWindowModule* module, char* error,
    size_t error_size) {
  return fraymark::OpenModuleToolkit(
      abi, log_max_lines, module, error, error_size, fraymark::StartGtk,
      [](const fraymark::GuiOptions& options)
          -> std::unique_ptr<fraymark::Gui> {
        return std::make_unique<fraymark::GtkGui>(options);
      });
}
