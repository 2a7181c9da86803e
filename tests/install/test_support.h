#pragma once
// Shared pieces of the installation tests: the tests' clock and temporary folder, and the fake
// package manager's setup.
#include <filesystem>
#include <optional>

#include "install/install_product_detail.h"
#include "support/manual_clock.h"
#include "support/package_manager_double/fake_package_manager.h"
#include "support/temp_dir.h"

namespace qm::install::testing {

using ManualClock = qm::test::ManualClock;
using TempDir = qm::testing::TempDir;

// install_product's dependencies over a fake world: the metadata step succeeds at once.
inline InstallDeps fake_install_deps(fake::World& world, ManualClock& clock) {
  return InstallDeps{world.runtime(), clock.clock(),
                     [] { return std::optional<std::filesystem::path>("/opt/qm/qm-agent"); },
                     [](const std::filesystem::path&) { return Result<void>(); }};
}

}  // namespace qm::install::testing
