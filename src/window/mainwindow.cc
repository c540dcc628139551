#include "window/mainwindow.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "log/log.h"
#include "log/logfile.h"
#include "platform/sys.h"
#include "sync/sync.h"
#include "text/quote.h"
#include "version.h"
#include "watch/watch.h"
#include "window/autostart.h"

namespace fraymark {
namespace {

constexpr char kBoxTitle[] = "Fraymark Uploader";
#define EM_DASH "\xe2\x80\x94"

}  // namespace

std::string WindowTitle() { return "Fraymark Uploader " FRAYMARK_VERSION; }

std::string ApiLabel(const Config& cfg) {
  if (cfg.api_url.empty()) {
    return "API: (not configured " EM_DASH
           " debug only, nothing will be "
           "uploaded)";
  }
  return "API: " + cfg.api_url;
}

std::string FilesLabel(size_t file_count) {
  return "Watching " + std::to_string(file_count) +
         " SavedVariables file(s) " EM_DASH " WoW writes on /reload or logout";
}

std::string WindowLogLine(const std::tm& local, std::string_view message) {
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d  ", local.tm_hour % 100,
                local.tm_min % 100, local.tm_sec % 100);
  std::string line = stamp;
  line += message;
  return line;
}

MainWindow::MainWindow(WindowEnv env, const Config& cfg,
                       const std::vector<std::string>& files, bool has_client)
    : env_(std::move(env)), cfg_(cfg), files_(files), has_client_(has_client) {}

Status MainWindow::Open() {
  WindowDesc desc;
  desc.title = WindowTitle();
  desc.api_text = ApiLabel(cfg_);
  desc.files_text = FilesLabel(files_.size());
  desc.autostart_text = env_.autostart_label;
  desc.sync_text = "Sync now";
  desc.on_autostart_changed = [this] { OnAutoStartChanged(); };
  desc.on_sync_clicked = [this] { OnSyncClicked(); };
  if (auto created = env_.gui->Create(desc); !created) {
    env_.gui->ShowErrorBox(false, kBoxTitle, created.error().message());
    return created;
  }

  // The stored setting, shown without a write or a log line: the handler
  // ignores the change event while suppress_autostart_ is set.
  env_.gui->SetAutoStartChecked(env_.autostart_enabled());
  suppress_autostart_ = false;

  // From here on every log line goes to the log box. No other thread of
  // the program exists yet, so the sink is replaced before anyone reads it.
  Gui* gui = env_.gui;
  auto local_now = env_.local_now;
  SetLogSink([gui, local_now](const std::string& message) {
    std::string line = WindowLogLine(local_now(), message);
    line += "\r\n";
    gui->Post([gui, line = std::move(line)] { gui->AppendLog(line); });
  });

  // The background thread: the files found, the first pass, then the
  // watcher. It holds copies of all it uses.
  env_.start_thread([files = files_, has_client = has_client_,
                     has_key = !cfg_.api_key.empty(), sync = env_.sync,
                     watch = env_.watch] {
    for (const std::string& file : files) logf("found %s", file.c_str());
    if (!has_client) {
      logf("no api_url in config.json " EM_DASH " running in debug-only mode");
    } else if (!has_key) {
      logf("%s", kNoApiKeyNote);
    }
    sync();
    if (auto watched = watch(sync); !watched) {
      logf("watch error: %s", watched.error().message().c_str());
    }
  });
  return {};
}

void MainWindow::OnSyncClicked() { env_.start_thread(env_.sync); }

void MainWindow::OnAutoStartChanged() {
  if (suppress_autostart_) return;
  const bool enabled = env_.gui->AutoStartChecked();
  if (auto set = env_.set_autostart(enabled); !set) {
    env_.gui->ShowErrorBox(
        true, kBoxTitle,
        "Could not update the startup setting:\n" + set.error().message());
    suppress_autostart_ = true;
    env_.gui->SetAutoStartChecked(!enabled);
    suppress_autostart_ = false;
    return;
  }
  if (enabled) {
    logf("Auto-start ENABLED " EM_DASH
         " the uploader will run in the background at each login.");
  } else {
    logf("Auto-start disabled.");
  }
}

void runGUI(const Config& cfg, const Locations& where,
            const std::vector<std::string>& files,
            std::shared_ptr<Client> client) {
  auto gui = NewGui();
  if (!gui) {
    // No screen at all (no display, or no window module): a box cannot be
    // shown either, so the reason goes to standard error, and to the log
    // file.
    const std::string error =
        "error: the window cannot be created: " + gui.error().message();
    WriteLogFile(error);
    (void)sys::WriteStderr(EscapeControls(error) + "\n");
    return;
  }
  WindowEnv env;
  env.gui = gui->get();
  env.autostart_enabled = IsAutoStartEnabled;
  env.set_autostart = SetAutoStart;
  env.autostart_label = AutoStartLabel();
  env.sync = PassOver(client, where, files);
  env.watch = [files](std::function<void()> on_change) {
    return Watch(files, kSaveDebounce, std::move(on_change));
  };
  env.start_thread = [](std::function<void()> fn) {
    std::thread(std::move(fn)).detach();
  };
  env.local_now = sys::LocalTimeNow;
  MainWindow window(std::move(env), cfg, files, client != nullptr);
  if (auto opened = window.Open(); !opened) {
    // Open has shown the reason in a box.
    WriteLogFile("error: " + opened.error().message());
    return;
  }
  (*gui)->Run();
  // The caller ends the process at once: the background thread, passes in
  // progress and the toolkit are never torn down under each other's feet.
  (void)gui->release();
}

void fatalBox(const Error& err) {
  auto gui = NewGui();
  if (!gui) {
    (void)sys::WriteStderr(
        EscapeControls("cannot show the error in a window: " +
                       gui.error().message()) +
        "\n");
    return;
  }
  (*gui)->ShowErrorBox(false, kBoxTitle, err.message());
}

}  // namespace fraymark
