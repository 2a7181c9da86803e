#pragma once
// The package manager that the end-to-end test's program talks to instead of the system's. The
// environment variable QM_TEST_PACKAGE_MANAGER chooses its behaviour when the first class is
// created:
//   ok              neither product is installed; each installation reports a few progress
//                   steps from a thread of its own with short pauses, then succeeds;
//   fail-cc-switch  as ok, but CC Switch's installation ends with a result status that is
//                   not Ok (extended error 0x80070005);
//   unset or other  no package manager: every class is unregistered, as without the double.
#include "install/abi.h"
#include "install/runtime.h"

namespace qm::install {

abi::HResult double_create_instance(const abi::Guid& clsid, abi::Unknown** object);

// The system's apartment and strings, with the classes created by the double.
RuntimeDeps package_manager_double_runtime();

}  // namespace qm::install
