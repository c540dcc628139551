// The entry: parses the flags, picks the run mode, attaches the console in
// the console modes, loads the configuration and finds the SavedVariables
// files once, then hands over to the dump, the sync pass, the watcher or the
// window.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "discovery/config.h"
#include "discovery/locations.h"
#include "flags.h"
#include "log/log.h"
#include "log/logfile.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "sync/dump.h"
#include "sync/sync.h"
#include "sync/upload.h"
#include "text/quote.h"
#include "version.h"
#include "watch/watch.h"
#include "window/mainwindow.h"

namespace fraymark {
namespace {

// Reports `err` and ends the process with exit code 1. In window mode the
// error is shown in a box first, since no one reads standard error there.
// The log file keeps it too.
[[noreturn]] void fatal(bool gui, const Error& err) {
  WriteLogFile("error: " + err.message());
  ShowLogFileWarning();
  if (gui) fatalBox(err);
  (void)sys::WriteStderr(EscapeControls("error: " + err.message()) + "\n");
  std::exit(1);
}

// The log file's first line of a run: the program, its mode and the
// configuration file it read.
std::string StartLine(const Flags& flags, const std::string& config_file) {
  const char* mode = flags.mode == Mode::kWatch  ? "-watch"
                     : flags.mode == Mode::kOnce ? "-once"
                                                 : "window";
  std::string config =
      config_file.empty() ? "no config file" : "config " + config_file;
  return std::string("FraymarkUploader " FRAYMARK_VERSION " started (") + mode +
         ", " + config + ")";
}

int Main(int argc, char** argv) {
  sys::InitStdio();
  // Large files make the reader grow and free arrays of several MB, on
  // several threads: served from one heap, that memory is reused instead
  // of mapped afresh, and goes back to the system after a pass.
  sys::TuneHeapForReading();
  std::vector<std::string> args = sys::CommandLineArgs(argc, argv);
  FlagsOutcome parsed = ParseFlags(args);
  if (!parsed.flags) {
    (void)sys::WriteStderr(parsed.stderr_text);
    return parsed.exit_code;
  }
  const Flags& flags = *parsed.flags;
  const bool cli_mode = flags.mode != Mode::kWindow;
  const bool gui_mode = !cli_mode;
  if (cli_mode) ensureConsole();

  // Where the program's files are, worked out once for the whole run.
  const Locations where = SystemLocations();
  // Every mode but the dump keeps the log file; its first line says which
  // program, mode and configuration this run is.
  if (flags.mode != Mode::kDump) OpenLogFile(where.LogFile());
  std::string config_file;
  auto cfg = LoadConfig(flags.config, ConfigEnvAt(where), &config_file);
  if (flags.mode != Mode::kDump) WriteLogFile(StartLine(flags, config_file));
  if (!cfg) fatal(gui_mode, cfg.error());
  auto files = DiscoverSavedVariables(cfg->wow_dir, DiscoveryEnvAt(where));
  if (!files) fatal(gui_mode, files.error());

  if (flags.mode == Mode::kDump) {
    if (auto st = runDump(*files); !st) fatal(false, st.error());
    return 0;
  }

  // Shared with every pass that a window click or a timer starts.
  std::shared_ptr<Client> client;
  if (!cfg->api_url.empty()) {
    client = NewClient(*cfg);
    if (cfg->api_key.empty()) {
      logf("%s", kNoApiKeyNote);
    }
  }
  if (gui_mode) {
    runGUI(*cfg, where, *files, client);
    // The window was closed (or could not be made). Passes, the watcher
    // and timers may still run on other threads: end at once, without
    // running destructors under their feet.
    std::_Exit(0);
  }
  if (!client) {
    fatal(false, Error("api_url must be set in config.json for uploading"));
  }
  const std::function<void()> pass = PassOver(client, where, *files);
  pass();
  if (flags.mode != Mode::kWatch) return 0;
  auto watched_ok = Watch(*files, kSaveDebounce, pass);
  if (!watched_ok) fatal(false, watched_ok.error());
  // The streams ended. A pass that a timer started may still be running on
  // another thread; the process ends here without waiting for it and
  // without running destructors under its feet.
  std::_Exit(0);
}

}  // namespace
}  // namespace fraymark

int main(int argc, char** argv) { return fraymark::Main(argc, argv); }
