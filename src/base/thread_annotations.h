// Clang's thread-safety analysis (-Wthread-safety): the attributes by
// which the compiler checks that what a lock guards is used only with the
// lock held, and a mutex and a scoped lock that carry them, since
// libstdc++'s std::mutex carries none. Other compilers see a plain
// std::mutex. Any thread.
#ifndef FRAYMARK_BASE_THREAD_ANNOTATIONS_H_
#define FRAYMARK_BASE_THREAD_ANNOTATIONS_H_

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

}  // namespace fraymark

#endif  // FRAYMARK_BASE_THREAD_ANNOTATIONS_H_
