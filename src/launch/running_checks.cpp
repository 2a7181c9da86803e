/*
 * Turns the runner's answers about running programs into results: a true answer becomes the
 * matching failure text, and a runner error passes through unchanged.
 */
#include "launch/running_checks.h"

#include <string>

namespace qm::launch {

namespace detail {

Result<void> ensure_cc_switch_closed(const PowerShellRunner& run_powershell) {
  QM_TRY_ASSIGN(const bool running, run_powershell(kCcSwitchRunningScript));
  if (running) return fail(std::string(kCcSwitchRunningText));
  return {};
}

}  // namespace detail

Result<void> ensure_codex_and_cc_switch_closed(const PowerShellRunner& run_powershell,
                                               std::string_view codex_running_text) {
  // Codex is asked first, so when both run only its text comes back and CC Switch goes unchecked.
  QM_TRY_ASSIGN(const bool codex_running, run_powershell(kCodexRunningScript));
  if (codex_running) return fail(std::string(codex_running_text));
  return detail::ensure_cc_switch_closed(run_powershell);
}

}  // namespace qm::launch
