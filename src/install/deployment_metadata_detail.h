#pragma once
// The metadata file's pieces that only its own code and its tests use: the bytes, and the seam
// for the rename.
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.h"
#include "platform/files/files.h"

namespace qm::install {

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

Result<void> ensure_deployment_metadata(const std::filesystem::path& folder, const MetadataDeps& deps);

}  // namespace qm::install
