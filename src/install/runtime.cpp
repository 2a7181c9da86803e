/*
 * Builds the system's runtime dependencies from the platform's own operations.
 */
#include "install/runtime.h"

namespace qm::install {

RuntimeDeps RuntimeDeps::system() { return platform_runtime(); }

}  // namespace qm::install
