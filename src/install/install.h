#pragma once
// Making sure the Codex desktop app and CC Switch are installed, installing what is missing
// through the Windows Package Manager. Progress reaches the page as "install-progress" events.
#include "common/result.h"
#include "install/runtime.h"
#include "platform/frame/app_handle.h"

namespace qm::install {

// Checks both products side by side and installs what is missing. Success when both are
// present; otherwise one message with a line per failed product (Codex first). Blocks until
// both products' steps have ended. The package manager's classes come from `runtime`: the
// system's, or a test program's double.
Result<void> ensure_apps_installed(const platform::frame::AppHandle& app,
                                   RuntimeDeps runtime = RuntimeDeps::system());

}  // namespace qm::install
