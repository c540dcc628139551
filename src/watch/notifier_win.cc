// The Windows file-change notifier: one directory handle per watched folder
// with an overlapped ReadDirectoryChangesW on it, all of them completing on
// one I/O completion port that Next waits on (no polling: an idle notifier
// uses no CPU time). The records are decoded by the portable
// DecodeDirChangeRecords. Only the thread that owns the notifier calls it.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintext_win.h"
#include "watch/notifier.h"
#include "watch/notifyrec.h"

namespace fraymark {
namespace {

// The portable decoder spells out the system's constants and record layout;
// they must be the ones of <windows.h>.
static_assert(dirchange_bits::kNotifyFileName == FILE_NOTIFY_CHANGE_FILE_NAME);
static_assert(dirchange_bits::kNotifyDirName == FILE_NOTIFY_CHANGE_DIR_NAME);
static_assert(dirchange_bits::kNotifyLastWrite ==
              FILE_NOTIFY_CHANGE_LAST_WRITE);
static_assert(dirchange_bits::kActionAdded == FILE_ACTION_ADDED);
static_assert(dirchange_bits::kActionRemoved == FILE_ACTION_REMOVED);
static_assert(dirchange_bits::kActionModified == FILE_ACTION_MODIFIED);
static_assert(dirchange_bits::kActionRenamedOldName ==
              FILE_ACTION_RENAMED_OLD_NAME);
static_assert(dirchange_bits::kActionRenamedNewName ==
              FILE_ACTION_RENAMED_NEW_NAME);
static_assert(offsetof(FILE_NOTIFY_INFORMATION, NextEntryOffset) == 0);
static_assert(offsetof(FILE_NOTIFY_INFORMATION, Action) == 4);
static_assert(offsetof(FILE_NOTIFY_INFORMATION, FileNameLength) == 8);
static_assert(offsetof(FILE_NOTIFY_INFORMATION, FileName) == 12);
static_assert(sizeof(WCHAR) == 2);

// Size of each folder's record buffer; the system fills at most this much
// per completion and reports an overflow when more changes piled up.
constexpr DWORD kBufferBytes = 64 * 1024;

// How long Close waits, in all, for cancelled reads to complete.
constexpr auto kCloseWait = std::chrono::seconds(5);

std::string SysError(const std::string& op, const std::string& folder,
                     DWORD code) {
  return op + " " + folder + ": " + win::ErrorText(code);
}

// The wait for `deadline`, capped below INFINITE so that a far deadline
// never means "no deadline".
DWORD MillisUntil(Notifier::Clock::time_point deadline) {
  return static_cast<DWORD>(
      MillisToWait(deadline, Notifier::Clock::now(), INFINITE - 1));
}

struct Folder {
  std::string path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped{};
  // DWORD-aligned, as ReadDirectoryChangesW requires.
  std::unique_ptr<DWORD[]> buffer{new DWORD[kBufferBytes / sizeof(DWORD)]};
  // A read is in flight: the system owns `overlapped` and `buffer` until
  // its completion has been taken from the port.
  bool reading = false;
};

class WinNotifier final : public Notifier {
 public:
  explicit WinNotifier(HANDLE port) : port_(port) {}
  ~WinNotifier() override { Close(); }
  WinNotifier(const WinNotifier&) = delete;
  WinNotifier& operator=(const WinNotifier&) = delete;

  Status Add(const std::string& folder) override;
  NotifierItem Next(std::optional<Clock::time_point> deadline) override;
  void Close() override;

 private:
  // Starts the next read of `f`; gives 0 or the system's error code.
  DWORD StartRead(Folder& f);
  // Queues the error that ends the watching of `f` and closes its handle.
  void StopWatching(Folder& f, DWORD code);
  // Turns the completion of folder `index`'s read into queued items and
  // starts its next read.
  void Complete(ULONG_PTR index, const OVERLAPPED* ov, BOOL ok, DWORD bytes,
                DWORD code);

  HANDLE port_;
  // Index = completion key; entries stay in place when their folder stops
  // being watched, so that keys remain valid.
  std::vector<std::unique_ptr<Folder>> folders_;
  std::deque<NotifierItem> queue_;  // decoded and not yet given out
  bool ended_ = false;              // no more reading: closed or port failed
  bool closed_ = false;
};

// Errors give the system's reason alone: the caller names the folder.
Status WinNotifier::Add(const std::string& folder) {
  if (closed_) return Fail("the notifier is closed");
  HANDLE h =
      CreateFileW(win::Widen(folder).c_str(), FILE_LIST_DIRECTORY,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    Error::Kind kind =
        (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_BAD_NETPATH)
            ? Error::Kind::kNotFound
            : Error::Kind::kOther;
    return Fail(win::ErrorText(code), kind);
  }
  // FILE_FLAG_BACKUP_SEMANTICS opens files too; only folders are watched.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    DWORD code = GetLastError();
    CloseHandle(h);
    return Fail(win::ErrorText(code));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(h);
    return Fail(win::ErrorText(ERROR_DIRECTORY));
  }
  ULONG_PTR key = folders_.size();
  if (CreateIoCompletionPort(h, port_, key, 0) == nullptr) {
    DWORD code = GetLastError();
    CloseHandle(h);
    return Fail(win::ErrorText(code));
  }
  auto f = std::make_unique<Folder>();
  f->path = folder;
  f->handle = h;
  if (DWORD code = StartRead(*f); code != 0) {
    CloseHandle(h);
    return Fail(win::ErrorText(code));
  }
  folders_.push_back(std::move(f));
  return {};
}

DWORD WinNotifier::StartRead(Folder& f) {
  f.overlapped = OVERLAPPED{};
  if (!ReadDirectoryChangesW(f.handle, f.buffer.get(), kBufferBytes,
                             /*bWatchSubtree=*/FALSE, DirChangeFilter(),
                             nullptr, &f.overlapped, nullptr)) {
    return GetLastError();
  }
  f.reading = true;
  return 0;
}

void WinNotifier::StopWatching(Folder& f, DWORD code) {
  queue_.push_back(NotifierItem::Failure(
      Error(SysError("no longer watching", f.path, code))));
  CloseHandle(f.handle);
  f.handle = INVALID_HANDLE_VALUE;
}

void WinNotifier::Complete(ULONG_PTR index, const OVERLAPPED* ov, BOOL ok,
                           DWORD bytes, DWORD code) {
  if (index >= folders_.size() || ov != &folders_[index]->overlapped) return;
  Folder& f = *folders_[index];
  f.reading = false;
  if (f.handle == INVALID_HANDLE_VALUE) return;
  if (!ok && code != ERROR_NOTIFY_ENUM_DIR) {
    // The folder went away (deleted: access denied) or its volume did.
    StopWatching(f, code);
    return;
  }
  if (ok && bytes > 0) {
    std::string_view records(reinterpret_cast<const char*>(f.buffer.get()),
                             std::min(bytes, kBufferBytes));
    for (NotifierItem& item : DecodeDirChangeRecords(records, f.path)) {
      queue_.push_back(std::move(item));
    }
  } else {
    // No records: more changes arrived than the buffer holds, and the
    // system dropped them all.
    queue_.push_back(NotifierItem::Failure(LostChangesError(f.path)));
  }
  if (DWORD err = StartRead(f); err != 0) StopWatching(f, err);
}

NotifierItem WinNotifier::Next(std::optional<Clock::time_point> deadline) {
  for (;;) {
    if (!queue_.empty()) {
      NotifierItem item = std::move(queue_.front());
      queue_.pop_front();
      return item;
    }
    if (ended_) return NotifierItem::Of(NotifierItem::Kind::kEventsEnded);
    DWORD timeout = deadline ? MillisUntil(*deadline) : INFINITE;
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* ov = nullptr;
    BOOL ok = GetQueuedCompletionStatus(port_, &bytes, &key, &ov, timeout);
    DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    if (ov != nullptr) {
      Complete(key, ov, ok, bytes, code);
      continue;
    }
    if (ok) continue;  // a packet without a read: not ours
    if (code == WAIT_TIMEOUT) {
      // The wait may end a little before the deadline; wait again then.
      if (deadline && Clock::now() >= *deadline) {
        return NotifierItem::Of(NotifierItem::Kind::kTimeout);
      }
      continue;
    }
    ended_ = true;
    return NotifierItem::Failure(
        Error("waiting for changes: " + win::ErrorText(code)));
  }
}

void WinNotifier::Close() {
  if (closed_) return;
  closed_ = true;
  ended_ = true;
  queue_.clear();
  for (auto& f : folders_) {
    // A read that completed already (ERROR_NOT_FOUND) has its packet on
    // the port and is taken below like the cancelled ones.
    if (f->reading) CancelIoEx(f->handle, &f->overlapped);
  }
  // The system writes into a read's buffer and OVERLAPPED until the read
  // completes, so wait for every completion before freeing them.
  auto give_up = Clock::now() + kCloseWait;
  while (std::any_of(folders_.begin(), folders_.end(),
                     [](const auto& f) { return f->reading; })) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* ov = nullptr;
    GetQueuedCompletionStatus(port_, &bytes, &key, &ov, MillisUntil(give_up));
    if (ov == nullptr) break;  // timed out, or the port failed
    if (key < folders_.size() && ov == &folders_[key]->overlapped) {
      folders_[key]->reading = false;
    }
  }
  for (auto& f : folders_) {
    if (f->handle != INVALID_HANDLE_VALUE) CloseHandle(f->handle);
    // A read that never completed may still write into its folder's
    // memory: leave that memory to the system rather than free it.
    if (f->reading) static_cast<void>(f.release());
  }
  folders_.clear();
  CloseHandle(port_);
  port_ = nullptr;
}

}  // namespace

Result<std::unique_ptr<Notifier>> NewNotifier() {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (port == nullptr) {
    return Fail("create notifier: " + win::ErrorText(GetLastError()));
  }
  return std::unique_ptr<Notifier>(std::make_unique<WinNotifier>(port));
}

}  // namespace fraymark
