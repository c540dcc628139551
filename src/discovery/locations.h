// Where the program keeps its own files and where it looks for its
// configuration, worked out once at start-up from the environment and the
// executable's path, then handed to the units that use them. A location
// that cannot be worked out (no %AppData%) keeps the reason, so that each
// use reports it. A Locations is a plain value: any thread may read one.
#ifndef FRAYMARK_DISCOVERY_LOCATIONS_H_
#define FRAYMARK_DISCOVERY_LOCATIONS_H_

#include <optional>
#include <string>

#include "base/error.h"
#include "text/path.h"

namespace fraymark {

struct Locations {
  PathStyle style = PathStyle::kPosix;
  // The executable's full path, when known.
  std::optional<std::string> exe_path;
  // The folder FraymarkUploader in the configuration folder
  // (sys::ConfigDir): the state, the lock of the passes, and a config.json
  // that an installed program's user keeps.
  Result<std::string> state_dir = Fail(Error("no state folder"));
  // The folder FraymarkUploader in the local state folder
  // (sys::LocalStateDir): the log file.
  Result<std::string> log_dir = Fail(Error("no log folder"));

  // state.json in the state folder.
  Result<std::string> StateFile() const;
  // sync.lock in the state folder: the passes of every copy take turns on
  // it.
  Result<std::string> SyncLock() const;
  // uploader.log in the log folder.
  Result<std::string> LogFile() const;
};

// The running program's locations, from the environment as it is now.
Locations SystemLocations();

}  // namespace fraymark

#endif  // FRAYMARK_DISCOVERY_LOCATIONS_H_
