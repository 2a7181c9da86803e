#pragma once
// The launch's questions to the running system: is Codex running, is CC Switch running, has
// Codex shown its window. Each is a small PowerShell script whose exit code is the answer.
#include <functional>
#include <string_view>

#include "common/result.h"

namespace qm::launch {

// A script runner: true for exit code 0, false for 1, otherwise a complete message.
using PowerShellRunner = std::function<Result<bool>(std::string_view script)>;

// The scripts stay on one line each, exactly as PowerShell gets them.
// clang-format off
// True when a Codex process runs, in any Windows session.
inline constexpr std::string_view kCodexRunningScript = "$p=Get-Process -Name ChatGPT,Codex -ErrorAction SilentlyContinue | Where-Object { $_.Path -like '*OpenAI.Codex*' }; if($p){exit 0}; exit 1";

// True when a Codex process of this Windows session has a main window.
inline constexpr std::string_view kCodexWindowScript = "$session=[System.Diagnostics.Process]::GetCurrentProcess().SessionId; $p=Get-Process -Name ChatGPT,Codex -ErrorAction SilentlyContinue | Where-Object { $_.SessionId -eq $session -and $_.Path -like '*OpenAI.Codex*' -and $_.MainWindowHandle -ne 0 }; if($p){exit 0}; exit 1";

// True when any process named CC-Switch runs (a tray icon alone counts).
inline constexpr std::string_view kCcSwitchRunningScript = "if(Get-Process -Name CC-Switch -ErrorAction SilentlyContinue){exit 0}; exit 1";
// clang-format on

inline constexpr std::string_view kCcSwitchRunningText =
    "请先退出 CC Switch（包括托盘），再应用或同步 QM 配置。";

namespace detail {

// Success when CC Switch is not running; the runner's own text when the check fails.
Result<void> ensure_cc_switch_closed(const PowerShellRunner& run_powershell);

}  // namespace detail

// Codex first, then CC Switch: success when neither runs, `codex_running_text` when Codex
// does, otherwise as ensure_cc_switch_closed.
Result<void> ensure_codex_and_cc_switch_closed(const PowerShellRunner& run_powershell,
                                               std::string_view codex_running_text);

}  // namespace qm::launch
