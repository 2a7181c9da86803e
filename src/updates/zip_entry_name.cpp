/*
 * Accepts an entry name only when it is relative, has no backslash, colon or NUL, and splits on
 * "/" into non-empty parts other than "." and ".."; one trailing "/" marks a folder.
 */
#include "updates/zip_entry_name.h"

namespace qm::updates {

bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return false;
  std::string_view rest = name;
  if (rest.back() == '/') rest.remove_suffix(1);
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    // So "a//b", "./a" and "a/../b" all fail.
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace qm::updates
