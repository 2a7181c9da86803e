/*
 * Lets operations exclude one another through a single PoisonableMutex. try_begin takes the mutex
 * without waiting and hands it to an OperationGuard, whose destructor either releases it or
 * poisons it before releasing.
 */
#include "settings/operation_lock.h"

#include <exception>
#include <utility>

namespace qm::settings {

OperationGuard::OperationGuard(PoisonableMutex& mutex, std::unique_lock<std::mutex> lock)
    : mutex_(&mutex), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

OperationGuard::OperationGuard(OperationGuard&& other) noexcept
    : mutex_(other.mutex_), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}

OperationGuard::~OperationGuard() {
  // A moved-from guard, or one kept by hold_until_exit, owns no lock, so it neither poisons nor
  // unlocks.
  if (!lock_.owns_lock()) return;
  // Comparing with the count taken at construction detects unwinding that began after the guard
  // was made. poison runs before the lock_ member unlocks, so the next try_begin already sees it.
  if (std::uncaught_exceptions() > exceptions_) mutex_->poison();
}

void OperationGuard::hold_until_exit() {
  // Forget the lock without unlocking it; nothing can take it again.
  static_cast<void>(lock_.release());
}

std::optional<OperationGuard> OperationLock::try_begin() {
  std::unique_lock<std::mutex> lock(mutex_.native(), std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  // A poisoned mutex can still be locked for a moment; the check must come after acquisition so
  // that no guard is ever handed out for it.
  if (mutex_.poisoned()) return std::nullopt;  // taken for a moment, released here
  return OperationGuard(mutex_, std::move(lock));
}

OperationLock& process_operation_lock() {
  static OperationLock lock;
  return lock;
}

}  // namespace qm::settings
