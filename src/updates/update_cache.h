#pragma once
// The outcome of the last update check, kept for the whole process.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "common/poisonable_mutex.h"
#include "updates/manifest.h"

namespace qm::updates {

struct NeverChecked {};
struct CheckFailed {
  std::string message;  // the text the page gets
};
struct UpToDate {};
struct UpdateAvailable {
  AvailableUpdate update;
};
using UpdateCheckState = std::variant<NeverChecked, CheckFailed, UpToDate, UpdateAvailable>;

struct UpdateCache {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit UpdateCache(Clock monotonic_clock = [] { return std::chrono::steady_clock::now(); })
      : clock(std::move(monotonic_clock)) {}

  // Waited for, never tried; poisoned for good when a holder ends abnormally.
  PoisonableMutex lock;
  std::optional<std::chrono::steady_clock::time_point> last_check;
  UpdateCheckState state = NeverChecked{};
  Clock clock;
};

// The process's one cache.
UpdateCache& process_update_cache();

}  // namespace qm::updates
