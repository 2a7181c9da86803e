#pragma once
// Starting hidden child processes and running PowerShell checks with a deadline.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/deadline_poll.h"
#include "common/result.h"
#include "platform/process/child_process.h"

namespace qm::windows {

// Process creation flag that keeps a console program from opening a window.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// A child process that is not started yet; hidden commands keep the default null device as
// standard input, output and error. Environment and working folder are inherited.
using ProcessCommand = platform::process::ProcessCommand;

// A command for `program` without a console window and with no console input or output.
ProcessCommand hidden_command(std::string program);

inline constexpr std::string_view kPowerShellRelativePath = "System32/WindowsPowerShell/v1.0/powershell.exe";

inline constexpr std::string_view kNoSystemRootText = "无法定位 Windows 系统目录。";
inline constexpr std::string_view kPowerShellStartText = "无法运行 Windows 安装或检测组件，请检查系统环境。";
inline constexpr std::string_view kStatusQueryText = "Windows 组件状态检测失败。";
inline constexpr std::string_view kUnexpectedExitText = "无法检测 Windows 应用状态，请稍后重试。";
inline constexpr std::string_view kTimeoutText = "Windows 安装或检测超时，请稍后重试。";

// How long a script may run, how often it is asked whether it has ended, and the clock that
// measures and pauses (tests pass their own).
struct PowerShellTiming {
  std::chrono::milliseconds deadline{20'000};
  std::chrono::milliseconds interval{250};
  PollClock clock = PollClock::system();
};

// Runs `script` through Windows PowerShell: true for exit code 0, false for 1,
// otherwise a complete message. A script still running at the deadline is killed.
Result<bool> run_powershell(std::string_view script);
Result<bool> run_powershell(std::string_view script, const PowerShellTiming& timing);

}  // namespace qm::windows
