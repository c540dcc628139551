// POSIX implementation of the system seam.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/filename.h"
#include "platform/sys.h"

namespace fraymark::sys {
namespace {

Error ErrnoError(const std::string& op, const std::string& path, int err) {
  Error::Kind kind = (err == ENOENT || err == ENOTDIR) ? Error::Kind::kNotFound
                                                       : Error::Kind::kOther;
  return Error(op + " " + path + ": " + std::strerror(err), kind);
}

Status WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("write: ") + std::strerror(errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

// The time of the file's last write in nanoseconds since 1970.
int64_t WrittenAt(const struct stat& st) {
  return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// The folder that holds `path`.
std::string ParentDir(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Flushes a folder's entries to stable storage. A folder that cannot be
// opened, or whose file system does not flush folders (EINVAL, as some
// network and FUSE file systems answer), is left as it is: the system
// gives no better. Any other failure (EIO) means the entries may not be
// on the disk, and is the caller's error.
Status SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (err == 0 || err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP) {
    return {};
  }
  return Fail(ErrnoError("sync", dir, err));
}

}  // namespace

char PathSeparator() { return '/'; }

Result<std::string> ExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) {
    return Fail("cannot determine the executable's path");
  }
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  std::string data;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(ErrnoError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

Result<InputFile> InputFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  struct stat st;
  uint64_t size = 0;
  int64_t written_at = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_size > 0) size = static_cast<uint64_t>(st.st_size);
    written_at = WrittenAt(st);
  }
  return InputFile(fd, path, size, written_at);
}

Result<size_t> InputFile::Read(char* buf, size_t capacity) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buf, capacity);
    if (n >= 0) {
      position_ += static_cast<uint64_t>(n);
      return static_cast<size_t>(n);
    }
    if (errno != EINTR) return Fail(ErrnoError("read", path_, errno));
  }
}

Status InputFile::Seek(uint64_t offset) {
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) <
      0) {
    return Fail(ErrnoError("seek", path_, errno));
  }
  position_ = offset;
  return {};
}

Result<size_t> InputFile::ReadAt(char* buf, size_t capacity,
                                 uint64_t offset) const {
  if (offset >= size_) return size_t{0};
  capacity = static_cast<size_t>(std::min<uint64_t>(capacity, size_ - offset));
  for (;;) {
    ssize_t n = ::pread(static_cast<int>(handle_), buf, capacity,
                        static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(ErrnoError("read", path_, errno));
  }
}

bool InputFile::ChangedWhileRead() const {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return true;
  if (!S_ISREG(st.st_mode)) return false;
  return position_ > size_ || static_cast<uint64_t>(st.st_size) != size_ ||
         WrittenAt(st) != written_at_;
}

void InputFile::Close() {
  if (handle_ != kNoHandle)
    ::close(static_cast<int>(std::exchange(handle_, kNoHandle)));
}

Result<FileLock> FileLock::Acquire(const std::string& path,
                                   std::chrono::milliseconds patience,
                                   const std::function<void()>& on_long_wait) {
  // flock needs no write access: a lock file that exists can be locked in
  // a folder that has become read-only, and the pass then fails where it
  // writes, saving the state.
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  // Tried without blocking first, so that a long wait can be reported;
  // then blocking, which wakes as soon as the holder lets go.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
  if (errno != EWOULDBLOCK && errno != EINTR) {
    int err = errno;
    ::close(fd);
    return Fail(ErrnoError("lock", path, err));
  }
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    ::usleep(20000);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
  }
  if (on_long_wait) on_long_wait();
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return Fail(ErrnoError("lock", path, err));
  }
  return FileLock(fd);
}

Result<std::optional<FileLock>> FileLock::TryAcquire(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    return std::optional<FileLock>(FileLock(fd));
  }
  int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK || err == EINTR) return std::optional<FileLock>();
  return Fail(ErrnoError("lock", path, err));
}

void FileLock::Release() {
  // Closing the descriptor drops the lock.
  if (handle_ != kNoHandle) {
    ::close(static_cast<int>(std::exchange(handle_, kNoHandle)));
  }
}

Result<std::vector<DirEntry>> ListDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return Fail(ErrnoError("open", path, errno));
  std::vector<DirEntry> out;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = false;
    if (e->d_type == DT_DIR) {
      is_dir = true;
    } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      is_dir = IsDir(path + "/" + name);
    }
    out.push_back({std::move(name), is_dir});
  }
  ::closedir(d);
  return out;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathTaken(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Status ReplaceWithLink(const std::string& link, const std::string& target) {
  const std::string tmp = TempPathFor(link);
  (void)::unlink(tmp.c_str());
  if (::symlink(target.c_str(), tmp.c_str()) != 0) {
    return Fail("symlink " + tmp + ": " + std::strerror(errno));
  }
  if (auto replaced = ReplaceFile(tmp, link); !replaced) {
    (void)::unlink(tmp.c_str());
    return replaced;
  }
  return {};
}

Status MakeDirs(const std::string& path) {
  if (path.empty() || IsDir(path)) return {};
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto st = MakeDirs(path.substr(0, slash)); !st) return st;
  }
  if (::mkdir(path.c_str(), 0755) != 0) {
    if (errno != EEXIST) return Fail(ErrnoError("mkdir", path, errno));
  } else if (auto st = SyncDir(ParentDir(path)); !st) {
    // The new folder's entry is in its parent: a file made in the folder
    // and flushed would otherwise be lost with the folder in a crash.
    return st;
  }
  if (!IsDir(path)) return Fail("mkdir " + path + ": not a directory");
  return {};
}

Status WriteFileSynced(const std::string& path, const std::string& data,
                       FileAccess access) {
  const mode_t mode = access == FileAccess::kOwnerOnly ? 0600 : 0644;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  // A file that existed keeps its mode on open: an owner's file is made
  // private before anything is written to it.
  if (access == FileAccess::kOwnerOnly && ::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(ErrnoError("chmod", path, err));
  }
  if (auto st = WriteAll(fd, data); !st) {
    ::close(fd);
    return Fail(Error::Wrap(path, st.error()));
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(ErrnoError("sync", path, err));
  }
  if (::close(fd) != 0) return Fail(ErrnoError("close", path, errno));
  return {};
}

Status ReplaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Fail("rename " + from + " " + to + ": " + std::strerror(errno));
  }
  // Make the rename itself durable: flush the folder that holds `to`.
  return SyncDir(ParentDir(to));
}

Result<uint64_t> AppendToFile(const std::string& path,
                              const std::string& bytes) {
  int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  // One write: with O_APPEND the system puts it whole at the end of the
  // file, whoever else appends at the same moment. A short write is not
  // completed by a second one, which could land after another process's.
  ssize_t n;
  do {
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0 || static_cast<size_t>(n) != bytes.size()) {
    int err = n < 0 ? errno : ENOSPC;
    ::close(fd);
    return Fail(ErrnoError("write", path, err));
  }
  struct stat st;
  int stat_err = ::fstat(fd, &st) == 0 ? 0 : errno;
  ::close(fd);
  if (stat_err != 0) return Fail(ErrnoError("stat", path, stat_err));
  return static_cast<uint64_t>(st.st_size);
}

Result<uint64_t> FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return Fail(ErrnoError("stat", path, errno));
  }
  return static_cast<uint64_t>(st.st_size);
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    return Fail(ErrnoError("remove", path, errno));
  }
  return {};
}

void TuneHeapForReading() {
  ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
  ::mallopt(M_ARENA_MAX, 1);
}

void* AllocateBlock(size_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
#ifdef MADV_NOHUGEPAGE
  // Where every mapping gets large pages, this one is kept out of them.
  ::madvise(block, bytes, MADV_NOHUGEPAGE);
#endif
  return block;
}

void FreeBlock(void* block, size_t bytes) { ::munmap(block, bytes); }

void ReleaseFreeMemory() { ::malloc_trim(0); }

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void InitStdio() {}

Status WriteStdout(std::string_view bytes) { return WriteAll(1, bytes); }
Status WriteStderr(std::string_view bytes) { return WriteAll(2, bytes); }

Status WriteStdoutPieces(std::span<const std::string_view> pieces) {
  // The pieces' places, IOV_MAX at a time; a short write moves on inside
  // them and writes the rest.
  std::vector<struct iovec> iov;
  iov.reserve(std::min<size_t>(pieces.size(), IOV_MAX));
  size_t next = 0;  // the first piece not in `iov` yet
  for (;;) {
    if (iov.empty()) {
      while (next < pieces.size() && iov.size() < IOV_MAX) {
        const std::string_view piece = pieces[next++];
        if (piece.empty()) continue;
        iov.push_back({const_cast<char*>(piece.data()), piece.size()});
      }
      if (iov.empty()) return {};
    }
    ssize_t n = ::writev(1, iov.data(), static_cast<int>(iov.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("write: ") + std::strerror(errno));
    }
    size_t done = 0;  // the places written whole
    auto left = static_cast<size_t>(n);
    while (done < iov.size() && left >= iov[done].iov_len) {
      left -= iov[done].iov_len;
      ++done;
    }
    if (done < iov.size()) {
      iov[done].iov_base = static_cast<char*>(iov[done].iov_base) + left;
      iov[done].iov_len -= left;
    }
    iov.erase(iov.begin(), iov.begin() + static_cast<ptrdiff_t>(done));
  }
}

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

ZonedTime ZonedTimeNow() {
  const std::time_t now = std::time(nullptr);
  ZonedTime t;
  ::localtime_r(&now, &t.local);
  t.utc_offset_seconds = static_cast<int>(t.local.tm_gmtoff);
  return t;
}

int64_t ProcessId() { return ::getpid(); }

}  // namespace fraymark::sys
