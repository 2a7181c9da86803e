#pragma once
// The process-wide lock that keeps saving a key, the Codex launch and the update
// installation from overlapping. Never waited for: a try either gets the lock or
// is told the program is busy. A holder that leaves by an exception abandons the
// lock for the rest of the process.
#include <mutex>
#include <optional>
#include <string_view>

#include "common/poisonable_mutex.h"

namespace qm::settings {

inline constexpr std::string_view kBusyText = "请等待当前操作完成。";

class OperationLock;

// A hold on the lock; released when destroyed, abandoning the lock when it is
// destroyed while an exception unwinds the holder. Use it on one thread.
class OperationGuard {
 public:
  OperationGuard(OperationGuard&& other) noexcept;
  OperationGuard& operator=(OperationGuard&&) = delete;
  OperationGuard(const OperationGuard&) = delete;
  OperationGuard& operator=(const OperationGuard&) = delete;
  ~OperationGuard();

  // Keeps the lock held until the process ends (a handed-over update install).
  void hold_until_exit();

 private:
  friend class OperationLock;
  OperationGuard(PoisonableMutex& mutex, std::unique_lock<std::mutex> lock);

  PoisonableMutex* mutex_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

class OperationLock {
 public:
  // nullopt when another holder has it or when it is abandoned.
  std::optional<OperationGuard> try_begin();
  bool abandoned() const { return mutex_.poisoned(); }

 private:
  PoisonableMutex mutex_;
};

// The one lock of the process.
OperationLock& process_operation_lock();

inline std::optional<OperationGuard> try_begin_operation() { return process_operation_lock().try_begin(); }

}  // namespace qm::settings
