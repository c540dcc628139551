#include "log/logfile.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/filename.h"
#include "text/path.h"
#include "text/quote.h"
#include "text/timefmt.h"

namespace fraymark {
namespace {

// The process's log file, set once before any other thread exists and only
// read afterwards.
const LogFile* process_file = nullptr;

// The first failure's warning: the failing thread that wins `failed` writes
// the text, then sets `ready`; the thread that wins `taken` gives it out.
std::atomic<bool> failed{false};
std::atomic<bool> ready{false};
std::atomic<bool> taken{false};
std::string warning;

void NoteFailure(const Error& err) {
  if (failed.exchange(true)) return;
  warning = "warning: cannot write the log file: " + err.message();
  ready.store(true, std::memory_order_release);
}

}  // namespace

std::string FormatLogTime(const std::tm& local, int utc_offset_seconds) {
  CivilTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.offset_minutes = utc_offset_seconds / 60;
  return FormatCivilTime(t, ZeroOffset::kNumeric);
}

std::string LogFileLine(const sys::ZonedTime& now, int64_t pid,
                        std::string_view text) {
  std::string line = FormatLogTime(now.local, now.utc_offset_seconds);
  line += " [";
  line += std::to_string(pid);
  line += "] ";
  // One entry, one line: controls in the text are written visibly.
  line += EscapeControls(text);
  line += '\n';
  return line;
}

LogFile::LogFile(std::string path, uint64_t limit)
    : path_(std::move(path)), limit_(limit) {
  const PathStyle style = NativePathStyle();
  dir_ = DirName(path_, style);
  older_path_ = JoinPath({dir_, OlderLogName(BaseName(path_, style))}, style);
  lock_path_ = JoinPath({dir_, kLogLockName}, style);
}

Status LogFile::Append(std::string_view text) const {
  const std::string line =
      LogFileLine(sys::ZonedTimeNow(), sys::ProcessId(), text);
  auto size = sys::AppendToFile(path_, line);
  if (!size && size.error().IsNotFound()) {
    // The folder is missing (the first run, or someone removed it).
    if (auto made = sys::MakeDirs(dir_); !made) return made;
    size = sys::AppendToFile(path_, line);
  }
  if (!size) return Fail(size.error());
  if (*size < limit_) return {};
  return Rotate();
}

Status LogFile::Rotate() const {
  auto lock = sys::FileLock::TryAcquire(lock_path_);
  if (!lock) return Fail(lock.error());
  // Another process is rotating the file right now.
  if (!*lock) return {};
  // Another process may have rotated it between this one's append and the
  // lock: then the file is new and small, or not there yet.
  auto size = sys::FileSize(path_);
  if (!size) return size.error().IsNotFound() ? Status() : Fail(size.error());
  if (*size < limit_) return {};
  // A process that opened the file just before the rename appends its line
  // to what is now the older copy: it is kept there.
  return sys::ReplaceFile(path_, older_path_);
}

void OpenLogFile(Result<std::string> path) {
  if (!path) {
    NoteFailure(path.error());
    return;
  }
  static const LogFile file(std::move(*path));
  process_file = &file;
}

void WriteLogFile(std::string_view text) {
  if (process_file == nullptr) return;
  if (auto st = process_file->Append(text); !st) NoteFailure(st.error());
}

std::optional<std::string> TakeLogFileWarning() {
  if (!ready.load(std::memory_order_acquire)) return std::nullopt;
  if (taken.exchange(true)) return std::nullopt;
  return warning;
}

}  // namespace fraymark
