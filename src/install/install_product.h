#pragma once
// Installing one product through the Windows Package Manager.
#include "common/result.h"
#include "install/product.h"
#include "platform/frame/app_handle.h"

namespace qm::install {

// Success when the product is installed or was installed now; otherwise a complete message.
// Blocks for the whole installation and sends "install-progress" events meanwhile.
Result<void> install_product(platform::frame::AppHandle& app, Product product);

}  // namespace qm::install
