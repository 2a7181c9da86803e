#include "windows/runners.h"

#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include "common/unicode.h"
#include "windows/child_process.h"

#if defined(_WIN32)
#include "platform/win32/utf16.h"
#endif

namespace qm::windows {
namespace {

// The Windows directory as UTF-8; nothing when the variable is unset or unreadable.
std::optional<std::string> system_root() {
#if defined(_WIN32)
  // The narrow environment is in the ANSI code page; the wide one is the real value.
  return platform::win32::environment_utf8(L"SystemRoot");
#else
  const char* root = std::getenv("SystemRoot");
  // A value that is not valid UTF-8 counts as unreadable, like a Windows value that is not
  // valid UTF-16.
  if (root == nullptr || !unicode::is_valid_utf8(root)) return std::nullopt;
  return std::string(root);
#endif
}

bool ends_with_separator(const std::string& path) {
#if defined(_WIN32)
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
#else
  return !path.empty() && path.back() == '/';
#endif
}

// An empty base leaves the relative path as it is.
std::string join_path(std::string base, std::string_view relative) {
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
  std::optional<std::string> root = system_root();
  if (!root) return fail(std::string(kNoSystemRootText));

  ProcessCommand command = hidden_command(join_path(std::move(*root), kPowerShellRelativePath));
  command.arguments = {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command", std::string(script)};

  std::optional<ChildProcess> child = ChildProcess::start(command);
  if (!child) return fail(std::string(kPowerShellStartText));

  const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
  for (;;) {
    // The query comes before the clock, so an end seen by the last query still counts.
    ChildProcess::Status status = child->poll();
    if (status.state == ChildProcess::Status::State::QueryFailed) {
      child->release();
      return fail(std::string(kStatusQueryText));
    }
    if (status.state == ChildProcess::Status::State::Exited) {
      if (status.exit_code == 0) return true;
      if (status.exit_code == 1) return false;
      return fail(std::string(kUnexpectedExitText));
    }
    if (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(timing.interval);
      continue;
    }
    child->terminate_and_wait();
    return fail(std::string(kTimeoutText));
  }
}

}  // namespace qm::windows
