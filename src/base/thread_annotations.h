// Lock rules the compiler checks: clang's thread-safety analysis
// (-Wthread-safety in the clang builds) reads these annotations and warns
// where a guarded field is touched without its lock, or a function that
// needs a lock is called without it. Other compilers ignore them.
//
// libstdc++'s mutexes carry no annotations, so the engine's locks are the
// wrapper below; std::lock_guard over it is annotated too, so
// `std::lock_guard guard(port->lock)` reads as it always did.
#pragma once

#include <mutex>

#if defined(__clang__)
#define KORVEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KORVEL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KORVEL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KORVEL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KORVEL_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KORVEL_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) KORVEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KORVEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) KORVEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KORVEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KORVEL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS KORVEL_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace korvel {

// std::mutex or std::recursive_mutex, as a capability. The analysis knows
// no re-entry: code that would take a recursive one again while holding it
// says so with REQUIRES instead.
template <class Std>
class CAPABILITY("mutex") AnnotatedMutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  Std mutex_;
};

using Mutex = AnnotatedMutex<std::mutex>;
using RecursiveMutex = AnnotatedMutex<std::recursive_mutex>;

}  // namespace korvel

// std::lock_guard over Korvel's mutexes, as the standard's, with the
// annotations that tell the analysis it holds the lock for its scope.
namespace std {

template <class Std>
class SCOPED_CAPABILITY lock_guard<korvel::AnnotatedMutex<Std>> {
 public:
  using mutex_type = korvel::AnnotatedMutex<Std>;
  explicit lock_guard(mutex_type& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  lock_guard(mutex_type& m, adopt_lock_t) REQUIRES(m) : m_(m) {}
  ~lock_guard() RELEASE() { m_.unlock(); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;

 private:
  mutex_type& m_;
};

}  // namespace std
