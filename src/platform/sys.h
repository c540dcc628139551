// Operating-system facilities behind one portable interface: files, folders,
// the environment, the executable's path and the standard streams. Text is
// UTF-8 throughout; the Windows implementation converts to UTF-16 at the
// boundary. All functions may be called from any thread.
#ifndef FRAYMARK_PLATFORM_SYS_H_
#define FRAYMARK_PLATFORM_SYS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace fraymark::sys {

// '\\' on Windows, '/' elsewhere.
char PathSeparator();

// Full path of the running executable, or an error.
Result<std::string> ExecutablePath();

// Value of an environment variable; nullopt when unset. On Windows the name
// is matched without regard to letter case.
std::optional<std::string> GetEnv(const std::string& name);

// Reads a whole file. A missing file or folder gives Error::Kind::kNotFound.
// Messages name the operation and the path: "open x: reason".
Result<std::string> ReadFile(const std::string& path);

// A file opened for reading piece by piece, so that a large file need not
// be held in memory at once. Closed when destroyed.
class InputFile {
 public:
  // Opens `path` for reading. A missing file or folder gives
  // Error::Kind::kNotFound; messages read "open x: reason".
  static Result<InputFile> Open(const std::string& path);

  InputFile(InputFile&& other) noexcept
      : handle_(std::exchange(other.handle_, kNoHandle)),
        path_(std::move(other.path_)),
        size_(other.size_),
        written_at_(other.written_at_),
        position_(other.position_) {}
  InputFile& operator=(InputFile&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, kNoHandle);
      path_ = std::move(other.path_);
      size_ = other.size_;
      written_at_ = other.written_at_;
      position_ = other.position_;
    }
    return *this;
  }
  ~InputFile() { Close(); }

  // The file's size when it was opened; 0 when it is not a regular file.
  uint64_t size() const { return size_; }

  // Reads up to `capacity` bytes into `buf` and returns how many were read:
  // 0 only at the end of the file. Messages read "read x: reason".
  Result<size_t> Read(char* buf, size_t capacity);

  // Makes Read go on at byte `offset` of a regular file. Messages read
  // "seek x: reason".
  Status Seek(uint64_t offset);

  // Reads up to `capacity` bytes from byte `offset` of a regular file, but
  // none past the size it had when it was opened, and returns how many were
  // read: 0 only there. Where Read goes on is unchanged, so other threads
  // may call this while one reads on with Read. Messages as Read's.
  Result<size_t> ReadAt(char* buf, size_t capacity, uint64_t offset) const;

  // True when what has been read may mix two versions of the file, because
  // another program wrote to it meanwhile: its size or the time of its last
  // write is not what it was at Open, or Read gave bytes past the size it
  // had then.
  bool ChangedWhileRead() const;

 private:
  static constexpr intptr_t kNoHandle = -1;
  InputFile(intptr_t handle, std::string path, uint64_t size,
            int64_t written_at)
      : handle_(handle),
        path_(std::move(path)),
        size_(size),
        written_at_(written_at) {}
  void Close();

  intptr_t handle_;  // a file descriptor, or a HANDLE on Windows
  std::string path_;
  uint64_t size_;
  int64_t written_at_;     // the time of the last write, in the system's units
  uint64_t position_ = 0;  // where Read goes on
};

// An exclusive lock on a file, shared with other processes: the processes
// that lock the same file take turns. The system drops the lock when its
// holder ends, a crash included, so a dead holder never blocks the next.
// Released when destroyed.
class FileLock {
 public:
  // Creates `path` when it does not exist and locks it, waiting while
  // another process holds it. `on_long_wait` runs once if the wait lasts
  // longer than `patience`. Messages read "open x: reason" and
  // "lock x: reason".
  static Result<FileLock> Acquire(const std::string& path,
                                  std::chrono::milliseconds patience,
                                  const std::function<void()>& on_long_wait);

  // Creates `path` when it does not exist and locks it when no one holds
  // it; nullopt, at once, when another holder has it.
  static Result<std::optional<FileLock>> TryAcquire(const std::string& path);

  FileLock(FileLock&& other) noexcept
      : handle_(std::exchange(other.handle_, kNoHandle)) {}
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      Release();
      handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
  }
  ~FileLock() { Release(); }

 private:
  static constexpr intptr_t kNoHandle = -1;
  explicit FileLock(intptr_t handle) : handle_(handle) {}
  void Release();

  intptr_t handle_;  // a file descriptor, or a HANDLE on Windows
};

struct DirEntry {
  std::string name;
  bool is_dir = false;
};
// Lists a folder's entries (without "." and ".."), in no particular order.
Result<std::vector<DirEntry>> ListDir(const std::string& path);

// True when `path` names an existing folder.
bool IsDir(const std::string& path);

// True when anything is at `path`: a file, a folder, or a symbolic link,
// even one whose target is gone.
bool PathTaken(const std::string& path);

// Creates a folder and its missing parents (mode 0755 where it applies);
// an existing folder is fine. Each folder made is flushed into its parent,
// so that a file later flushed inside it survives a crash with it.
Status MakeDirs(const std::string& path);

// Who may read a file that is written: everyone (mode 0644) or its owner
// alone (0600, for a file that may hold a secret). Windows files keep the
// folder's own access rules.
enum class FileAccess { kShared, kOwnerOnly };

// Creates or empties `path` with `access`, writes `data` and flushes it to
// stable storage before returning.
Status WriteFileSynced(const std::string& path, const std::string& data,
                       FileAccess access = FileAccess::kShared);

// Renames `from` to `to`, replacing `to`, then flushes the folder entry
// where the file system allows it; a flush that fails otherwise is an
// error ("sync DIR: ..."), though the rename has been made.
Status ReplaceFile(const std::string& from, const std::string& to);

// Makes `link` a symbolic link to `target`, replacing whatever is there,
// through a temporary name and a rename, so that `link` is never missing
// meanwhile. Systems without symbolic links for a plain user (Windows)
// give an error.
Status ReplaceWithLink(const std::string& link, const std::string& target);

// Reads a whole file of at most `max_bytes`, for files that another
// program writes and whose size is therefore bounded by the reader: also a
// file that grows past the bound while it is read fails. Errors: those of
// InputFile, or "read x: larger than N bytes".
Result<std::string> ReadFileAtMost(const std::string& path, size_t max_bytes);

// Writes `data` to `path` through the temporary file `path`.tmp, flushed
// and then renamed over `path`: a reader sees the old file or the new one,
// never a part, and a crash leaves one of them whole. A temporary file that
// could not be finished (a full disk, say) is removed. Messages are those
// of WriteFileSynced and ReplaceFile.
Status WriteFileAtomically(const std::string& path, const std::string& data,
                           FileAccess access = FileAccess::kShared);

// Appends `bytes` to the end of the file `path` with one write, creating
// the file (mode 0644) when it is missing, and gives the file's size after
// the write. Processes that append to one file at once each land their
// write whole at its end. The file is open only during the call, so another
// process may rename or delete it at any time. Messages read "open x:
// reason" and "write x: reason".
Result<uint64_t> AppendToFile(const std::string& path,
                              const std::string& bytes);

// The size of the file `path`. A missing file gives Error::Kind::kNotFound;
// messages read "stat x: reason".
Result<uint64_t> FileSize(const std::string& path);

// Deletes the file `path`. A missing file gives Error::Kind::kNotFound;
// messages read "remove x: reason".
Status RemoveFile(const std::string& path);

// Lets the C library serve blocks of up to 64 MiB from its heap instead of
// mapping fresh memory for each. The Lua interpreter grows and frees arrays
// of several MB while reading a large file; from the heap, that memory is
// reused by what is made next instead of being unmapped and touched afresh
// page by page. Every thread is served from that one heap, so that what
// the threads reading a file in parts leave free goes back to the system
// with the rest (ReleaseFreeMemory) instead of staying in heaps of their
// own. Process-wide; may be called again.
void TuneHeapForReading();

// Blocks of memory `bytes` long, for arenas and documents, taken straight
// from the system in its usual small pages, which count as used only once
// they are touched: a block partly filled holds no more memory than what
// is in it, where a large page would count whole (and large pages can be
// slow to get). nullptr when there is no memory. FreeBlock takes the same
// size back.
void* AllocateBlock(size_t bytes);
void FreeBlock(void* block, size_t bytes);

// Gives heap memory that the program has freed back to the system where
// the C library would keep it for reuse; called after freeing a large
// structure, so that it no longer counts in the process's memory use.
void ReleaseFreeMemory();

// The program's arguments as UTF-8, the program's path first. On Windows
// they come from the wide command line, not from `argv`.
std::vector<std::string> CommandLineArgs(int argc, char** argv);

// The local wall-clock time now, in the user's time zone.
std::tm LocalTimeNow();

// The local wall-clock time now together with how far it is ahead of UTC
// (negative west of Greenwich, daylight saving time included).
struct ZonedTime {
  std::tm local{};
  int utc_offset_seconds = 0;
};
ZonedTime ZonedTimeNow();

// The id of this process.
int64_t ProcessId();

// Puts standard output and error in binary mode (no "\r\n" translation).
void InitStdio();

// Writes bytes to standard output or error. On a Windows console the UTF-8
// text is written as characters; to a file or pipe the bytes go unchanged.
Status WriteStdout(std::string_view bytes);
Status WriteStderr(std::string_view bytes);

// Writes `pieces` to standard output in order, as one text. Where the
// system gathers writes (POSIX writev), that is one call, or one per
// IOV_MAX pieces, and more only where the stream takes part of it at a
// time (a pipe whose buffer fills): a text that fits the pipe is in it
// whole before its reader can close it. Elsewhere (Windows) the pieces are
// written one after another, which a closed pipe fails with an error, not
// a signal.
Status WriteStdoutPieces(std::span<const std::string_view> pieces);

}  // namespace fraymark::sys

#endif  // FRAYMARK_PLATFORM_SYS_H_
