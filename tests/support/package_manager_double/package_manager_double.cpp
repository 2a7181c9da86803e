/*
 * Supplies the class factory that the end-to-end test's program uses in place of the system
 * package manager. On the first creation it reads QM_TEST_PACKAGE_MANAGER once and builds a single
 * process-wide World from a script, which later creations reuse. With no recognised mode, every
 * creation reports an unregistered class. package_manager_double_runtime keeps the system runtime
 * and replaces only its create_instance.
 */
#include "support/package_manager_double/package_manager_double.h"

#include <string>

#include "support/package_manager_double/fake_package_manager.h"
#include "platform/environment/environment.h"

namespace qm::install {

namespace {

fake::Script installing_script() {
  using State = abi::PackageInstallProgressState;
  fake::Script script;
  script.reports = {
      {State::kQueued, 0, 0, 0.0, 0.0},
      {State::kDownloading, 0, 1000, 0.25, 0.0},
      {State::kDownloading, 0, 1000, 0.75, 0.0},
      {State::kInstalling, 0, 1000, 1.0, 0.5},
      {State::kPostInstall, 0, 1000, 1.0, 1.0},
  };
  // complete_after_reports keeps the installation Started until the last of the five reports has
  // gone out, so the program sees every step before it sees success.
  script.report_pause = std::chrono::milliseconds(400);
  script.complete_after_reports = true;
  return script;
}

// One world for the process, made on first use and kept until the process ends (its reporting
// threads may still run while the program exits).
fake::World* double_world() {
  // The lambda runs once, inside the thread-safe initialisation of the static, so the variable is
  // read only on first use and a later change to it has no effect.
  static fake::World* world = []() -> fake::World* {
    const std::string mode = platform::environment::read_text("QM_TEST_PACKAGE_MANAGER").value_or("");
    if (mode == "ok") return new fake::World(installing_script());
    if (mode == "fail-cc-switch") {
      fake::Script script = installing_script();
      // Only this package id gets a failing outcome; the other available package keeps the default
      // successful one.
      script.outcomes["farion1231.CC-Switch"] = fake::InstallOutcome{3, static_cast<abi::HResult>(0x80070005u)};
      return new fake::World(std::move(script));
    }
    return nullptr;
  }();
  return world;
}

}  // namespace

abi::HResult double_create_instance(const abi::Guid& clsid, abi::Unknown** object) {
  fake::World* world = double_world();
  // The out pointer is set to null along with the failure status, so on this path a caller never
  // reads a leftover value.
  if (world == nullptr) {
    *object = nullptr;
    return abi::kClassNotRegistered;
  }
  return world->create_instance(clsid, object);
}

RuntimeDeps package_manager_double_runtime() {
  RuntimeDeps runtime = RuntimeDeps::system();
  runtime.create_instance = double_create_instance;
  return runtime;
}

}  // namespace qm::install
