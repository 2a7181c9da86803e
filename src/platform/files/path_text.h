#pragma once
// Paths as UTF-8 text and back. The program's texts are UTF-8; on Windows a path's native form
// is UTF-16 and the narrow std::filesystem conversions use the ANSI code page, so every
// conversion between the two goes through these.
#include <filesystem>
#include <string>
#include <string_view>

namespace qm::platform::files {

inline std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::filesystem::path utf8_to_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace qm::platform::files
