#pragma once
// Shared pieces of the installation tests: a clock that only moves when the code pauses, a
// temporary folder standing in for the executable's, and the fake package manager's setup.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/deadline_poll.h"
#include "install/deployment_metadata.h"
#include "install/double/fake_package_manager.h"
#include "install/install_product.h"

namespace qm::install::testing {

// Time stands still except for the code's own pauses (and `advance`), which it records.
class ManualClock {
 public:
  PollClock clock() {
    return PollClock{[this] { return now(); },
                     [this](std::chrono::milliseconds pause) {
                       std::lock_guard<std::mutex> lock(mutex_);
                       pauses_.push_back(pause);
                       now_ += pause;
                     }};
  }
  PollClock::TimePoint now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  void advance(std::chrono::milliseconds by) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += by;
  }
  std::vector<std::chrono::milliseconds> pauses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pauses_;
  }

 private:
  std::mutex mutex_;
  PollClock::TimePoint now_{};
  std::vector<std::chrono::milliseconds> pauses_;
};

class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("qm-install-test-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// install_product's dependencies over a fake world: the metadata step succeeds at once.
inline InstallDeps fake_install_deps(fake::World& world, ManualClock& clock) {
  return InstallDeps{world.runtime(), clock.clock(),
                     [] { return std::optional<std::filesystem::path>("/opt/qm/qm-agent"); },
                     [](const std::filesystem::path&) { return Result<void>(); }};
}

}  // namespace qm::install::testing
