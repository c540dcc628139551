// The log file that every mode but the dump keeps beside its own sink:
// uploader.log in the program's local state folder, each line stamped with
// the local date and time and the process id. Past a size limit the file
// becomes uploader.1.log, replacing the one before, so the two together
// stay near twice the limit. Several processes of the program (the window
// and the -watch started at login) append to the same file: each line is
// one append, and only the rotation takes a lock. A log file that cannot be
// written never stops the program: the first failure becomes one warning
// for the program's own sink.
//
// OpenLogFile is called once by the entry before any other thread exists;
// everything else may be called from any thread.
#ifndef FRAYMARK_LOG_LOGFILE_H_
#define FRAYMARK_LOG_LOGFILE_H_

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/sys.h"

namespace fraymark {

// The size past which the log file is rotated.
inline constexpr uint64_t kLogFileLimit = uint64_t{1} << 20;

// The local time in ISO 8601 with its offset from UTC:
// "2026-12-17T21:05:03+01:00" ("+00:00" for UTC itself).
std::string FormatLogTime(const std::tm& local, int utc_offset_seconds);

// One line of the file: the time, a space, the process id in brackets, a
// space, `text` and "\n".
std::string LogFileLine(const sys::ZonedTime& now, int64_t pid,
                        std::string_view text);

// One log file and its older copy. Holds no open file between calls.
class LogFile {
 public:
  // `path` names the file; it ends in ".log". The older copy is `path` with
  // ".1" before ".log", and rotations lock the file "uploader.lock" beside
  // it.
  explicit LogFile(std::string path, uint64_t limit = kLogFileLimit);

  const std::string& path() const { return path_; }
  const std::string& older_path() const { return older_path_; }

  // Appends `text` as one stamped line, making the folder when it is
  // missing; then, when the file has reached the limit, rotates it.
  Status Append(std::string_view text) const;

  // Renames the file over its older copy, under the lock, when it is at the
  // limit: after an append saw it there, another process may have rotated
  // it already. Nothing when another process holds the lock.
  Status Rotate() const;

 private:
  std::string path_;
  std::string older_path_;
  std::string lock_path_;
  std::string dir_;
  uint64_t limit_;
};

// Makes the file at `path` the process's log file; an error (no folder
// for it) is kept as the warning to show. Called once, before any other thread
// exists.
void OpenLogFile(Result<std::string> path);

// Writes `text` as one line of the process's log file; nothing when none
// was opened. The first failure is kept as the warning to show.
void WriteLogFile(std::string_view text);

// The warning about the log file, "warning: cannot write the log file:
// REASON", given once per process after the first failure; nullopt before
// a failure and after it has been given.
std::optional<std::string> TakeLogFileWarning();

}  // namespace fraymark

#endif  // FRAYMARK_LOG_LOGFILE_H_
