#include "launch/codex_opener.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/files/path_text.h"

namespace qm::launch {
namespace {

// The program path as the process layer takes it; none when the system's path has no text
// form (a Windows name that is not valid UTF-16), which no program can be started from here.
std::optional<std::string> program_text(const std::filesystem::path& program) {
  try {
    return platform::files::path_to_utf8(program);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

Result<void> open_codex_app(const LaunchDeps& deps) {
  std::optional<std::filesystem::path> windows_directory = deps.windows_directory();
  if (!windows_directory) return fail(std::string(kNoWindowsDirectoryText));

  std::optional<std::string> program = program_text(*windows_directory / kExplorerFileName);
  if (!program) return fail(std::string(kCannotOpenCodexText));
  windows::ProcessCommand command = windows::hidden_command(std::move(*program));
  command.arguments.emplace_back(kCodexAppsFolderArgument);
  if (!deps.start_detached(command)) return fail(std::string(kCannotOpenCodexText));

  bool seen_by_previous_check = false;
  return poll_until_deadline(
      deps.clock, kWindowWaitLimit, kWindowCheckPause,
      [&]() -> std::optional<Result<void>> {
        Result<bool> seen = deps.run_powershell(kCodexWindowScript);
        if (!seen) return Result<void>(std::move(seen).take_error());
        if (*seen && seen_by_previous_check) return Result<void>();
        seen_by_previous_check = *seen;
        return std::nullopt;
      },
      [] { return Result<void>(fail(std::string(kWindowNotConfirmedText))); });
}

}  // namespace qm::launch
