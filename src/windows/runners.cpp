/*
 * Builds console-free process commands and runs a PowerShell script to a yes/no answer.
 * run_powershell finds the Windows directory, starts its powershell.exe hidden, then polls for
 * exit under the caller's timing: the deadline kills the child, a failed status query releases it,
 * and exit codes 0 and 1 become true and false.
 */
#include "windows/runners.h"

#include <optional>
#include <utility>

#include "platform/environment/environment.h"

namespace qm::windows {
namespace {

using platform::process::ChildProcess;

// Windows accepts both slashes; elsewhere only '/' counts, and an empty path never ends with one.
bool ends_with_separator(const std::string& path) {
#if defined(_WIN32)
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
#else
  return !path.empty() && path.back() == '/';
#endif
}

// An empty base leaves the relative path as it is.
std::string join_path(std::string base, std::string_view relative) {
  // Adds '/' only when it is missing, so a base with or without a trailing separator gets exactly
  // one before the relative part.
  if (!base.empty() && !ends_with_separator(base)) base += '/';
  base += relative;
  return base;
}

}  // namespace

ProcessCommand hidden_command(std::string program) {
  ProcessCommand command;
  command.program = std::move(program);
  command.creation_flags = kCreateNoWindow;
  return command;
}

Result<bool> run_powershell(std::string_view script) { return run_powershell(script, PowerShellTiming{}); }

Result<bool> run_powershell(std::string_view script, const PowerShellTiming& timing) {
  // A value that is not valid text counts as unreadable.
  std::optional<std::string> root = platform::environment::windows_directory();
  if (!root) return fail(std::string(kNoSystemRootText));

  ProcessCommand command = hidden_command(join_path(std::move(*root), kPowerShellRelativePath));
  command.arguments = {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command", std::string(script)};

  std::optional<ChildProcess> child = ChildProcess::start(command);
  if (!child) return fail(std::string(kPowerShellStartText));

  std::optional<ChildProcess::Status> status =
      platform::process::wait_for_exit(*child, timing.deadline, timing.interval, timing.clock);
  // No status means the deadline passed; the child is killed and waited for before the error
  // returns.
  if (!status) {
    child->terminate_and_wait();
    return fail(std::string(kTimeoutText));
  }
  if (status->state == ChildProcess::Status::State::kQueryFailed) {
    child->release();
    return fail(std::string(kStatusQueryText));
  }
  if (status->exit_code == 0) return true;
  if (status->exit_code == 1) return false;
  return fail(std::string(kUnexpectedExitText));
}

}  // namespace qm::windows
