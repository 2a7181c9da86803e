#include "install/runtime.h"

#if defined(QM_PACKAGE_MANAGER_DOUBLE)
#include "install/double/package_manager_double.h"
#endif

namespace qm::install {

RuntimeDeps RuntimeDeps::system() {
  RuntimeDeps deps = platform_runtime();
#if defined(QM_PACKAGE_MANAGER_DOUBLE)
  // Test builds only: classes come from the scripted double instead of the system.
  deps.create_instance = double_create_instance;
#endif
  return deps;
}

}  // namespace qm::install
