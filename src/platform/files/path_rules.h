#pragma once
// Textual path rules, with no access to the file system. Two rule sets: the Windows one
// (drive letters, UNC shares, "\\?\" and "\\.\" prefixes, both slashes separate) and the
// POSIX one ("/" separates, a path is absolute when it begins with "/"). `native` names the
// set of the platform the program runs on.
//
// Components: repeated separators, a trailing separator and "." count for nothing (a "." at
// the very start of a relative path excepted); ".." is an ordinary component.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform::files {

enum class PrefixKind {
  kNone,
  kDisk,          // C:
  kUnc,           // \\server\share
  kVerbatim,      // \\?\name
  kVerbatimDisk,  // \\?\C:
  kVerbatimUnc,   // \\?\UNC\server\share
  kDevice,        // \\.\name
};

struct PathParts {
  PrefixKind prefix_kind = PrefixKind::kNone;
  std::string prefix_text;  // the prefix as written
  // Parts of the prefix that identify it: the drive letter (upper case) or server and share.
  std::vector<std::string> prefix_keys;
  bool has_root = false;  // a separator after the prefix (implied for UNC and "\\?\"-style prefixes)
  std::vector<std::string> components;

  // The parts written back as text with `separator` between components.
  std::string to_text(char separator) const;
};

namespace windows_path {
PathParts parse(std::string_view path);
bool is_absolute(std::string_view path);
// The path itself rebuilt from its parts (backslash separators).
std::string normalized(std::string_view path);
// The path without its last component; none for a root, a bare prefix or an empty path.
std::optional<std::string> parent(std::string_view path);
// Component-wise comparison; the drive letter is compared without regard to case.
bool same_path(std::string_view a, std::string_view b);
}  // namespace windows_path

namespace posix_path {
PathParts parse(std::string_view path);
bool is_absolute(std::string_view path);
std::string normalized(std::string_view path);
std::optional<std::string> parent(std::string_view path);
bool same_path(std::string_view a, std::string_view b);
}  // namespace posix_path

#ifdef _WIN32
namespace native_path = windows_path;
#else
namespace native_path = posix_path;
#endif

}  // namespace qm::platform::files
