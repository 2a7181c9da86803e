#pragma once
// A mutex that remembers a holder that left by an exception. The program's
// process-wide locks (the operation lock, the policy cache, the update cache)
// stay "poisoned" from then on until the process ends.
#include <atomic>
#include <exception>
#include <mutex>

namespace qm {

class PoisonableMutex {
 public:
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  void poison() { poisoned_.store(true, std::memory_order_release); }

  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// Holds a PoisonableMutex; if the scope is left by an exception the mutex is
// poisoned before it is released. `acquired()` tells whether the lock is held.
class PoisonGuard {
 public:
  // Waits for the lock.
  explicit PoisonGuard(PoisonableMutex& m)
      : mutex_(&m), lock_(m.native()), exceptions_(std::uncaught_exceptions()) {}
  // Tries once without waiting.
  PoisonGuard(PoisonableMutex& m, std::try_to_lock_t)
      : mutex_(&m), lock_(m.native(), std::try_to_lock), exceptions_(std::uncaught_exceptions()) {}

  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;
  PoisonGuard(PoisonGuard&& other) noexcept
      : mutex_(other.mutex_), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}

  ~PoisonGuard() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) mutex_->poison();
  }

  bool acquired() const { return lock_.owns_lock(); }
  // True when the lock is held and no earlier holder left it poisoned.
  bool usable() const { return acquired() && !mutex_->poisoned(); }
  void release() {
    if (lock_.owns_lock()) lock_.unlock();
  }

 private:
  PoisonableMutex* mutex_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

}  // namespace qm
