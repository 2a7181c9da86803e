#pragma once
// What one product's installation reaches outside itself, and its waits; tests stand in for the
// dependencies.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/deadline_poll.h"
#include "common/result.h"
#include "install/install_product.h"
#include "install/runtime.h"

namespace qm::install {

inline constexpr std::chrono::milliseconds kInstallWaitLimit{1'200'000};
inline constexpr std::chrono::milliseconds kInstallPollInterval{200};

struct InstallDeps {
  RuntimeDeps runtime;
  PollClock clock;
  std::function<std::optional<std::filesystem::path>()> executable_path;
  std::function<Result<void>(const std::filesystem::path& folder)> ensure_metadata;

  // The system's, with the package manager's classes from `runtime`.
  static InstallDeps system(RuntimeDeps runtime = RuntimeDeps::system());
};

Result<void> install_product(platform::frame::AppHandle& app, Product product, const InstallDeps& deps);

}  // namespace qm::install
