// Windows implementation of the system seam: the W API throughout, with
// UTF-8 converted at the boundary.
#include <windows.h>
// shellapi.h needs the definitions of windows.h.
#include <shellapi.h>
// _heapmin.
#include <malloc.h>

#include "base/utf8.h"
#include "platform/sys.h"
#include "platform/wintext_win.h"

// windows.h maps ReplaceFile to ReplaceFileW; this file defines
// sys::ReplaceFile.
#undef ReplaceFile

namespace fraymark::sys {
namespace {

using win::Narrow;
using win::Widen;

Error LastError(const std::string& op, const std::string& path) {
  DWORD code = GetLastError();
  Error::Kind kind = (code == ERROR_FILE_NOT_FOUND ||
                      code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH)
                         ? Error::Kind::kNotFound
                         : Error::Kind::kOther;
  std::string prefix = path.empty() ? op : op + " " + path;
  return Error(prefix + ": " + win::ErrorText(code), kind);
}

struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

Status WriteAll(HANDLE h, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr)) {
      return Fail(LastError("write", ""));
    }
    p += written;
    left -= written;
  }
  return {};
}

// Writes UTF-8 text to a console as characters.
Status WriteConsoleText(HANDLE h, std::string_view bytes) {
  std::wstring text = Widen(bytes);
  const wchar_t* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteConsoleW(h, p, chunk, &written, nullptr) || written == 0) {
      return Fail(LastError("write", ""));
    }
    p += written;
    left -= written;
  }
  return {};
}

// Writes to a standard stream: characters on a console, bytes elsewhere.
Status WriteStd(DWORD which, std::string_view bytes) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    return Fail("write: no standard stream");
  }
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) return WriteConsoleText(h, bytes);
  return WriteAll(h, bytes);
}

uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

// The time of the file's last write in 100-nanosecond units since 1601.
int64_t WrittenAt(const BY_HANDLE_FILE_INFORMATION& info) {
  return static_cast<int64_t>(
      (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
      info.ftLastWriteTime.dwLowDateTime);
}

}  // namespace

char PathSeparator() { return '\\'; }

Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n =
        GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail(LastError("GetModuleFileName", ""));
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> GetEnv(const std::string& name) {
  std::wstring wname = Widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring buf(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  buf.resize(got);
  return Narrow(buf);
}

Result<std::string> ReadFile(const std::string& path) {
  Handle f(CreateFileW(Widen(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (f.h == INVALID_HANDLE_VALUE) return Fail(LastError("open", path));
  std::string data;
  LARGE_INTEGER size;
  if (GetFileSizeEx(f.h, &size) && size.QuadPart > 0) {
    data.reserve(static_cast<size_t>(size.QuadPart));
  }
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(f.h, buf, sizeof buf, &n, nullptr)) {
      return Fail(LastError("read", path));
    }
    if (n == 0) break;
    data.append(buf, n);
  }
  return data;
}

Result<InputFile> InputFile::Open(const std::string& path) {
  HANDLE h =
      CreateFileW(Widen(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError("open", path));
  uint64_t size = 0;
  int64_t written_at = 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) == FILE_TYPE_DISK &&
      GetFileInformationByHandle(h, &info)) {
    size = SizeOf(info);
    written_at = WrittenAt(info);
  }
  return InputFile(reinterpret_cast<intptr_t>(h), path, size, written_at);
}

namespace {

// Reads from byte `offset` of `h`, which a file whose bytes have no offset
// (a pipe) ignores. Other threads' reads of the same handle neither move
// it nor are moved by it.
Result<size_t> ReadFileAt(HANDLE h, const std::string& path, char* buf,
                          size_t capacity, uint64_t offset) {
  DWORD want =
      capacity > (1u << 30) ? (1u << 30) : static_cast<DWORD>(capacity);
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  if (!::ReadFile(h, buf, want, &n, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return size_t{0};
    return Fail(LastError("read", path));
  }
  return static_cast<size_t>(n);
}

}  // namespace

Result<size_t> InputFile::Read(char* buf, size_t capacity) {
  Result<size_t> n = ReadFileAt(reinterpret_cast<HANDLE>(handle_), path_, buf,
                                capacity, position_);
  if (n) position_ += *n;
  return n;
}

Status InputFile::Seek(uint64_t offset) {
  position_ = offset;
  return {};
}

Result<size_t> InputFile::ReadAt(char* buf, size_t capacity,
                                 uint64_t offset) const {
  if (offset >= size_) return size_t{0};
  if (capacity > size_ - offset) capacity = static_cast<size_t>(size_ - offset);
  return ReadFileAt(reinterpret_cast<HANDLE>(handle_), path_, buf, capacity,
                    offset);
}

bool InputFile::ChangedWhileRead() const {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return true;
  return position_ > size_ || SizeOf(info) != size_ ||
         WrittenAt(info) != written_at_;
}

void InputFile::Close() {
  if (handle_ != kNoHandle) {
    CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, kNoHandle)));
  }
}

Result<std::vector<DirEntry>> ListDir(const std::string& path) {
  std::wstring pattern = Widen(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
    pattern += L'\\';
  }
  pattern += L'*';
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError("open", path));
  std::vector<DirEntry> out;
  do {
    std::string name = Narrow(fd.cFileName);
    if (name == "." || name == "..") continue;
    out.push_back({std::move(name),
                   (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

bool IsDir(const std::string& path) {
  DWORD attr = GetFileAttributesW(Widen(path).c_str());
  return attr != INVALID_FILE_ATTRIBUTES &&
         (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathTaken(const std::string& path) {
  return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Status ReplaceWithLink(const std::string& link, const std::string&) {
  return Fail("symlink " + link +
              ": symbolic links are not made on this system");
}

Status MakeDirs(const std::string& path) {
  if (path.empty() || IsDir(path)) return {};
  size_t sep = path.find_last_of("\\/");
  if (sep != std::string::npos && sep > 0) {
    std::string parent = path.substr(0, sep);
    // A drive root ("C:") needs no creating.
    if (!(parent.size() == 2 && parent[1] == ':')) {
      if (auto st = MakeDirs(parent); !st) return st;
    }
  }
  if (!CreateDirectoryW(Widen(path).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return Fail(LastError("mkdir", path));
  }
  if (!IsDir(path)) return Fail("mkdir " + path + ": not a directory");
  return {};
}

Status WriteFileSynced(const std::string& path, const std::string& data,
                       FileAccess /*access*/) {
  Handle f(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (f.h == INVALID_HANDLE_VALUE) return Fail(LastError("open", path));
  if (auto st = WriteAll(f.h, data); !st) {
    return Fail(Error::Wrap(path, st.error()));
  }
  if (!FlushFileBuffers(f.h)) return Fail(LastError("sync", path));
  return {};
}

Status ReplaceFile(const std::string& from, const std::string& to) {
  // MOVEFILE_WRITE_THROUGH returns only once the move is on disk.
  if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fail(LastError("rename " + from, to));
  }
  return {};
}

Result<FileLock> FileLock::Acquire(const std::string& path,
                                   std::chrono::milliseconds patience,
                                   const std::function<void()>& on_long_wait) {
  // LockFileEx needs no write access: a lock file that exists can be
  // locked in a folder that has become read-only, and the pass then fails
  // where it writes, saving the state.
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError("open", path));
  auto try_lock = [h](DWORD flags, DWORD* err) {
    OVERLAPPED at = {};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at)) {
      return true;
    }
    *err = GetLastError();
    return false;
  };
  // Tried without blocking first, so that a long wait can be reported;
  // then blocking, which wakes as soon as the holder lets go.
  DWORD err = 0;
  if (try_lock(LOCKFILE_FAIL_IMMEDIATELY, &err)) {
    return FileLock(reinterpret_cast<intptr_t>(h));
  }
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (err == ERROR_LOCK_VIOLATION &&
         std::chrono::steady_clock::now() < deadline) {
    Sleep(20);
    if (try_lock(LOCKFILE_FAIL_IMMEDIATELY, &err)) {
      return FileLock(reinterpret_cast<intptr_t>(h));
    }
  }
  if (err == ERROR_LOCK_VIOLATION) {
    if (on_long_wait) on_long_wait();
    if (try_lock(0, &err)) return FileLock(reinterpret_cast<intptr_t>(h));
  }
  CloseHandle(h);
  SetLastError(err);
  return Fail(LastError("lock", path));
}

Result<std::optional<FileLock>> FileLock::TryAcquire(const std::string& path) {
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError("open", path));
  OVERLAPPED at = {};
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                 0, &at)) {
    return std::optional<FileLock>(FileLock(reinterpret_cast<intptr_t>(h)));
  }
  DWORD err = GetLastError();
  CloseHandle(h);
  if (err == ERROR_LOCK_VIOLATION) return std::optional<FileLock>();
  SetLastError(err);
  return Fail(LastError("lock", path));
}

void FileLock::Release() {
  // Closing the handle drops the lock.
  if (handle_ != kNoHandle) {
    CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, kNoHandle)));
  }
}

Result<uint64_t> AppendToFile(const std::string& path,
                              const std::string& bytes) {
  // Append access: each write goes to the end of the file as it stands at
  // that moment. The sharing lets other processes append, read, rename and
  // delete the file while it is open here. Read access is what LockFileEx
  // asks for.
  Handle f(CreateFileW(
      Widen(path).c_str(),
      FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (f.h == INVALID_HANDLE_VALUE) return Fail(LastError("open", path));
  if (bytes.size() > (1u << 30)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return Fail(LastError("write", path));
  }
  // Windows itself puts each append whole at the end, but Wine, under which
  // players on Linux may run this program, finds the end and writes there
  // in two steps: two processes can then write over each other. Appenders
  // take turns on a lock of one byte far past any end of the file, which
  // no write ever touches. A holder keeps it for one write; should one be
  // stuck, the line is written after a while without it.
  OVERLAPPED at = {};
  at.Offset = 0xFFFFFFF0;
  at.OffsetHigh = 0x3FFFFFFF;
  bool locked = false;
  for (int waited_ms = 0; !locked && waited_ms < 2000; ++waited_ms) {
    locked = LockFileEx(
        f.h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
    if (!locked) {
      if (GetLastError() != ERROR_LOCK_VIOLATION) break;
      Sleep(1);
    }
  }
  // One write: a short one is not completed by a second, which could land
  // after another process's.
  DWORD written = 0;
  BOOL wrote = WriteFile(f.h, bytes.data(), static_cast<DWORD>(bytes.size()),
                         &written, nullptr);
  DWORD err = GetLastError();
  LARGE_INTEGER size;
  BOOL sized = wrote && GetFileSizeEx(f.h, &size);
  if (wrote && !sized) err = GetLastError();
  if (locked) {
    OVERLAPPED again = at;
    UnlockFileEx(f.h, 0, 1, 0, &again);
  }
  if (!wrote) {
    SetLastError(err);
    return Fail(LastError("write", path));
  }
  if (written != bytes.size()) {
    SetLastError(ERROR_DISK_FULL);
    return Fail(LastError("write", path));
  }
  if (!sized) {
    SetLastError(err);
    return Fail(LastError("stat", path));
  }
  return static_cast<uint64_t>(size.QuadPart);
}

Result<uint64_t> FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard,
                            &data)) {
    return Fail(LastError("stat", path));
  }
  return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

Status RemoveFile(const std::string& path) {
  if (!DeleteFileW(Widen(path).c_str())) return Fail(LastError("remove", path));
  return {};
}

// The Windows heap serves large blocks by its own policy.
void TuneHeapForReading() {}

void* AllocateBlock(size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void FreeBlock(void* block, size_t) { VirtualFree(block, 0, MEM_RELEASE); }

void ReleaseFreeMemory() { _heapmin(); }

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wargv == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(Narrow(wargv[i]));
  LocalFree(wargv);
  return out;
}

void InitStdio() {}

Status WriteStdout(std::string_view bytes) {
  return WriteStd(STD_OUTPUT_HANDLE, bytes);
}
Status WriteStderr(std::string_view bytes) {
  return WriteStd(STD_ERROR_HANDLE, bytes);
}

// Windows gathers writes only into files opened unbuffered
// (WriteFileGather), never into a pipe or a console: the pieces go one
// after another. A pipe whose reader is gone fails the next write with an
// error, which the caller reports; no signal ends the program between two.
Status WriteStdoutPieces(std::span<const std::string_view> pieces) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    return Fail("write: no standard stream");
  }
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) {
    for (std::string_view piece : pieces) {
      if (auto st = WriteAll(h, piece); !st) return st;
    }
    return {};
  }
  // A character may lie across two pieces: its first bytes wait for the
  // rest, so that the console is given whole characters.
  std::string text;
  for (std::string_view piece : pieces) {
    text.append(piece);
    const size_t whole = CompleteUtf8Prefix(text);
    if (auto st = WriteConsoleText(h, std::string_view(text).substr(0, whole));
        !st) {
      return st;
    }
    text.erase(0, whole);
  }
  return WriteConsoleText(h, text);
}

std::tm LocalTimeNow() {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  std::tm local{};
  local.tm_year = st.wYear - 1900;
  local.tm_mon = st.wMonth - 1;
  local.tm_mday = st.wDay;
  local.tm_wday = st.wDayOfWeek;
  local.tm_hour = st.wHour;
  local.tm_min = st.wMinute;
  local.tm_sec = st.wSecond;
  return local;
}

ZonedTime ZonedTimeNow() {
  SYSTEMTIME utc;
  ::GetSystemTime(&utc);
  SYSTEMTIME st;
  // The zone's rules for that date, daylight saving time included.
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &st)) st = utc;
  ZonedTime t;
  t.local.tm_year = st.wYear - 1900;
  t.local.tm_mon = st.wMonth - 1;
  t.local.tm_mday = st.wDay;
  t.local.tm_wday = st.wDayOfWeek;
  t.local.tm_hour = st.wHour;
  t.local.tm_min = st.wMinute;
  t.local.tm_sec = st.wSecond;
  FILETIME utc_ft, local_ft;
  if (::SystemTimeToFileTime(&utc, &utc_ft) &&
      ::SystemTimeToFileTime(&st, &local_ft)) {
    auto ticks = [](const FILETIME& ft) {
      return static_cast<int64_t>((uint64_t{ft.dwHighDateTime} << 32) |
                                  ft.dwLowDateTime);
    };
    // 100-nanosecond units; both times come from the same instant.
    t.utc_offset_seconds =
        static_cast<int>((ticks(local_ft) - ticks(utc_ft)) / 10000000);
  }
  return t;
}

int64_t ProcessId() { return ::GetCurrentProcessId(); }

}  // namespace fraymark::sys
