#pragma once
// The package manager's metadata file the program keeps beside its executable: a Windows Runtime
// metadata file (ECMA-335, version text "WindowsRuntime 1.4") describing Microsoft.Management.Deployment.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace qm::install {

inline constexpr std::string_view kDeploymentMetadataName = "Microsoft.Management.Deployment.winmd";
inline constexpr std::size_t kDeploymentMetadataSize = 64280;

// Writes the file into `folder` when it is missing; success when the file there equals the
// embedded bytes. Never replaces or repairs an existing file.
Result<void> ensure_deployment_metadata(const std::filesystem::path& folder);

}  // namespace qm::install
