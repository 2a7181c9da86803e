#pragma once
// What a program built from these sources chooses for itself: the shipped program takes the
// system's; the end-to-end test's program gives its own package manager.
#include "install/runtime.h"

namespace qm::main::app {

struct ProgramParts {
  // The apartment and class creation behind the launch's package installation.
  install::RuntimeDeps package_manager = install::RuntimeDeps::system();
};

}  // namespace qm::main::app
