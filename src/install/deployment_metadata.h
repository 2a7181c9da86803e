#pragma once
// The package manager's metadata file the program keeps beside its executable: a Windows Runtime
// metadata file (ECMA-335, version text "WindowsRuntime 1.4") describing Microsoft.Management.Deployment.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.h"
#include "platform/files/files.h"

namespace qm::install {

inline constexpr std::string_view kDeploymentMetadataName = "Microsoft.Management.Deployment.winmd";
inline constexpr std::size_t kDeploymentMetadataSize = 64280;

// The bytes this build carries (checked against their size and digest when configured).
std::string_view embedded_deployment_metadata();

// The rename that may find another writer's file in place; tests stand in for it to time
// that other writer.
struct MetadataDeps {
  std::function<platform::files::RenameStatus(const std::filesystem::path& from,
                                              const std::filesystem::path& to)>
      rename_no_replace;
  static MetadataDeps system();
};

// Writes the file into `folder` when it is missing; success when the file there equals the
// embedded bytes. Never replaces or repairs an existing file.
Result<void> ensure_deployment_metadata(const std::filesystem::path& folder);
Result<void> ensure_deployment_metadata(const std::filesystem::path& folder, const MetadataDeps& deps);

}  // namespace qm::install
