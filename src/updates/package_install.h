#pragma once
// Handing a verified update package to its installer: recognise it, write it out,
// run the frame's clean-up, start the installer and end this process.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frame/app_handle.h"
#include "platform/shell/shell.h"
#include "updates/installer_command.h"
#include "updates/manifest.h"
#include "updates/updater_settings.h"
#include "updates/zip_entry_name.h"

namespace qm::updates {

enum class PackageKind { kZip, kNsis, kMsi };

// By the package's first bytes; nothing when it is none of the three.
std::optional<PackageKind> detect_package_kind(std::string_view package);

// What the install step needs from the running system; tests replace the parts.
struct PackageInstallDeps {
  platform::shell::Shell* shell = nullptr;
  std::vector<std::string> process_arguments;  // program path excluded
  std::optional<std::string> system_root;      // the Windows directory, when set as text
  std::filesystem::path temp_dir;
  std::function<void(int)> exit_process;  // ends the process; does not return in the product

  static PackageInstallDeps system();
};

// Returns false when the install step failed. After the installer started it ends the
// process with 0 and so returns only when `exit_process` returns (true then).
[[nodiscard]] bool install_update_package(const AvailableUpdate& update, std::string_view package,
                                          const UpdaterSettings& settings, platform::frame::AppHandle& app,
                                          const PackageInstallDeps& env);

}  // namespace qm::updates
