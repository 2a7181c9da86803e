#pragma once
// The package manager's metadata file the program keeps beside its executable.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace qm::install {

inline constexpr std::string_view kDeploymentMetadataName = "Microsoft.Management.Deployment.winmd";
inline constexpr std::size_t kDeploymentMetadataSize = 64280;

// The bytes this build carries (checked against their size and digest when configured).
std::string_view embedded_deployment_metadata();

// Writes the file into `folder` when it is missing; success when the file there equals the
// embedded bytes. Never replaces or repairs an existing file.
Result<void> ensure_deployment_metadata(const std::filesystem::path& folder);

}  // namespace qm::install
