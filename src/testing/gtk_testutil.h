// Helpers shared by the GTK window tests: dispatching GLib's main loop
// until something happens, the children of a container, and closing modal
// message boxes from the main loop while a test waits in them. Test code
// only; UI thread.
#ifndef FRAYMARK_TESTING_GTK_TESTUTIL_H_
#define FRAYMARK_TESTING_GTK_TESTUTIL_H_

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace fraymark::testing {

// How long a test waits for the main loop to deliver something before it
// fails; a bound against hanging, not a measure of speed.
constexpr auto kWait = std::chrono::seconds(10);

// Dispatches GLib's sources until `done` holds or the wait runs out.
inline bool PumpUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Dispatches what is due now.
inline void Pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

inline std::vector<GtkWidget*> Children(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = list; l != nullptr; l = l->next) {
    out.push_back(GTK_WIDGET(l->data));
  }
  g_list_free(list);
  return out;
}

// Runs `inspect` on each modal message box once it is open (only the first
// one unless `every_box`), then answers it with its OK button. Keep the
// object alive until the box has been dismissed.
class ModalCloser {
 public:
  explicit ModalCloser(std::function<void(GtkMessageDialog*)> inspect,
                       bool every_box = false)
      : inspect_(std::move(inspect)), every_box_(every_box) {
    source_ = g_timeout_add(5, Tick, this);
  }
  ~ModalCloser() {
    if (source_ != 0) g_source_remove(source_);
  }
  int boxes() const { return boxes_; }

 private:
  static gboolean Tick(gpointer data) {
    auto* self = static_cast<ModalCloser*>(data);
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
    if (self->inspect_) self->inspect_(box);
    GtkWidget* ok =
        gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    EXPECT_NE(ok, nullptr);
    if (ok != nullptr) gtk_button_clicked(GTK_BUTTON(ok));
    if (self->every_box_) return G_SOURCE_CONTINUE;
    self->source_ = 0;
    return G_SOURCE_REMOVE;
  }

  std::function<void(GtkMessageDialog*)> inspect_;
  bool every_box_;
  guint source_ = 0;
  int boxes_ = 0;
};

}  // namespace fraymark::testing

#endif  // FRAYMARK_TESTING_GTK_TESTUTIL_H_
