// The Linux notifier: one inotify descriptor, one watch per folder. Next
// waits in poll(), so an idle watcher uses no CPU time; the records read
// are decoded by the portable DecodeInotifyRecords.
#include <errno.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <unordered_map>

#include "watch/notifier.h"
#include "watch/notifyrec.h"

namespace fraymark {
namespace {

// The decoder tests records against its own copies of these bits, so a value that differs from the
// system's must stop the build.
static_assert(inotify_bits::kModify == IN_MODIFY);
static_assert(inotify_bits::kAttrib == IN_ATTRIB);
static_assert(inotify_bits::kMovedFrom == IN_MOVED_FROM);
static_assert(inotify_bits::kMovedTo == IN_MOVED_TO);
static_assert(inotify_bits::kCreate == IN_CREATE);
static_assert(inotify_bits::kDelete == IN_DELETE);
static_assert(inotify_bits::kDeleteSelf == IN_DELETE_SELF);
static_assert(inotify_bits::kMoveSelf == IN_MOVE_SELF);
static_assert(inotify_bits::kUnmount == IN_UNMOUNT);
static_assert(inotify_bits::kQueueOverflow == IN_Q_OVERFLOW);
static_assert(inotify_bits::kIgnored == IN_IGNORED);
static_assert(inotify_bits::kOnlyDir == IN_ONLYDIR);

class InotifyNotifier : public Notifier {
 public:
  explicit InotifyNotifier(int fd) : fd_(fd) {}
  ~InotifyNotifier() override { Close(); }

  Status Add(const std::string& folder) override {
    if (fd_ < 0) return Fail("the notifier is closed");
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), InotifyWatchMask());
    if (wd < 0) {
      // strerror would word ENOSPC as a full disk, which would mislead here.
      if (errno == ENOSPC) {
        return Fail(
            "the system's limit of inotify watches is reached "
            "(fs.inotify.max_user_watches)");
      }
      return Fail(std::strerror(errno));
    }
    // inotify gives the same descriptor when a folder is added again, so the entry is replaced and
    // events carry the path passed last.
    folders_[wd] = folder;
    return {};
  }

  NotifierItem Next(std::optional<Clock::time_point> deadline) override {
    for (;;) {
      // Queued items go out before the descriptor is checked, so the error that Stop queues is
      // delivered ahead of kEventsEnded.
      if (!pending_.empty()) {
        NotifierItem item = std::move(pending_.front());
        pending_.pop_front();
        return item;
      }
      if (fd_ < 0) return NotifierItem::Of(NotifierItem::Kind::kEventsEnded);
      // poll takes an int, and -1 means no limit. The cap of 1,000,000,000 ms (about 11.5 days)
      // fits in an int; a deadline further off just takes several rounds of the loop.
      const int timeout_ms = deadline
                                 ? static_cast<int>(MillisToWait(
                                       *deadline, Clock::now(), 1'000'000'000))
                                 : -1;
      pollfd pfd{fd_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, timeout_ms);
      if (ready < 0) {
        if (errno == EINTR) continue;
        Stop(std::string("waiting for changes: ") + std::strerror(errno));
        continue;
      }
      if (ready == 0) {
        // A capped or slightly early wait also ends with 0, so only the clock decides whether the
        // deadline has passed.
        if (deadline && Clock::now() >= *deadline) {
          return NotifierItem::Of(NotifierItem::Kind::kTimeout);
        }
        continue;
      }
      Read();
    }
  }

  void Close() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    folders_.clear();
  }

 private:
  // Makes one read and queues what it decodes. It may queue nothing, in which case Next polls
  // again with a freshly computed timeout.
  void Read() {
    // Aligned for the kernel's records; room for many at once.
    alignas(inotify_event) char buf[64 * 1024];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return;
      Stop(std::string("reading changes: ") + std::strerror(errno));
      return;
    }
    InotifyDecoded decoded = DecodeInotifyRecords(
        std::string_view(buf, static_cast<size_t>(n)),
        [this](int wd) -> const std::string* {
          auto it = folders_.find(wd);
          return it == folders_.end() ? nullptr : &it->second;
        });
    for (NotifierItem& item : decoded.items) {
      pending_.push_back(std::move(item));
    }
    // Erased only after the whole buffer is decoded, so that records ahead of a watch's end still
    // find their folder.
    for (int wd : decoded.ended_watches) folders_.erase(wd);
  }

  // The descriptor can no longer be read: report why, then end.
  void Stop(const std::string& reason) {
    // This relies on Close leaving pending_ alone; clearing it there would lose the reason.
    pending_.push_back(NotifierItem::Failure(Error(reason)));
    Close();
  }

  // Owned; -1 once closed.
  int fd_;
  std::unordered_map<int, std::string> folders_;
  std::deque<NotifierItem> pending_;
};

}  // namespace

Result<std::unique_ptr<Notifier>> NewNotifier() {
  // Non-blocking, so a read with nothing to take gives EAGAIN instead of holding Next past its
  // deadline.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    if (errno == EMFILE) {
      return Fail(
          "creating a file-change notifier: the system's limit of inotify "
          "instances is reached (fs.inotify.max_user_instances)");
    }
    return Fail(std::string("creating a file-change notifier: ") +
                std::strerror(errno));
  }
  return std::unique_ptr<Notifier>(new InotifyNotifier(fd));
}

}  // namespace fraymark
