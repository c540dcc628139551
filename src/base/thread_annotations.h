// Clang's thread-safety analysis (-Wthread-safety): the attributes by
// which the compiler checks that what a lock guards is used only with the
// lock held, and a mutex, a scoped lock and a condition variable that carry
// them, since
// libstdc++'s std::mutex carries none. Other compilers see a plain
// std::mutex. Any thread.
#ifndef FRAYMARK_BASE_THREAD_ANNOTATIONS_H_
#define FRAYMARK_BASE_THREAD_ANNOTATIONS_H_

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define FRAYMARK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define FRAYMARK_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) FRAYMARK_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY FRAYMARK_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) FRAYMARK_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) \
  FRAYMARK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) FRAYMARK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) FRAYMARK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) FRAYMARK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace fraymark {

// A std::mutex that the analysis knows as a lock.
class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds a Mutex for its lifetime.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() RELEASE() { mu_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// A condition variable for a Mutex: Wait releases the lock while it waits
// and holds it again when it returns, which may be without a Signal.
class CondVar {
 public:
  void Wait(Mutex& mu) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  void SignalAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace fraymark

#endif  // FRAYMARK_BASE_THREAD_ANNOTATIONS_H_
