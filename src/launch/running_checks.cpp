#include "launch/running_checks.h"

#include <string>

namespace qm::launch {

Result<void> ensure_cc_switch_closed(const PowerShellRunner& run_powershell) {
  Result<bool> running = run_powershell(kCcSwitchRunningScript);
  if (!running) return std::move(running).take_error();
  if (*running) return fail(std::string(kCcSwitchRunningText));
  return {};
}

}  // namespace qm::launch
