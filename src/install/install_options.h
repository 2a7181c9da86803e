#pragma once
// The options of every installation: silent, current user, agreements accepted, the
// installer's hash checked, not forced.
#include "common/result.h"
#include "install/com_ref.h"
#include "install/runtime.h"

namespace qm::install {

Result<Ref<abi::InstallOptions>> create_install_options(const RuntimeDeps& runtime);

}  // namespace qm::install
