#pragma once
// The command line that starts an update's Windows installer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/updater_settings.h"

namespace qm::updates {

enum class InstallerKind { kNsis, kMsi };

struct InstallerCommand {
  std::string program;
  std::string parameters;  // joined with single spaces

  friend bool operator==(const InstallerCommand&, const InstallerCommand&) = default;
};

namespace detail {

// One argument as it stands inside LAUNCHAPPARGS="…" of the Windows Installer.
std::string escape_launch_argument(std::string_view argument);

}  // namespace detail

// `process_arguments`: what the running process was started with, its program path
// excluded. `system_root`: the SYSTEMROOT variable, when set.
InstallerCommand build_installer_command(InstallerKind kind, const std::string& installer_path,
                                         InstallMode mode, const std::vector<std::string>& process_arguments,
                                         const std::optional<std::string>& system_root);

}  // namespace qm::updates
