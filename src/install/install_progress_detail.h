#pragma once
// The pieces of the progress event that only the event itself and its tests use.
#include <string>

#include "install/abi.h"
#include "install/install_progress.h"
#include "install/product.h"

namespace qm::install {

// {"product":…,"phase":…,"percent":… or null}, compact, in this key order.
std::string serialize_install_progress(const InstallProgress& record);

// The record for one progress report of the package manager.
InstallProgress progress_record(Product product, const abi::InstallProgress& report);

}  // namespace qm::install
