#pragma once
// Extracting a ZIP update package (libzip).
#include <filesystem>
#include <string_view>

namespace qm::updates {

// Extracts every entry of `package` into `dir`, each file readable by its owner only; fails on
// any entry name that would leave `dir`, and on an entry whose file already exists.
bool extract_zip(std::string_view package, const std::filesystem::path& dir);

}  // namespace qm::updates
