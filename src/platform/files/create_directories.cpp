// Making a folder and its parents, the same on every system: the standard library makes them,
// and the folder counts as made only if a folder now stands there (a file or a dangling link
// in its place is a failure).
#include <filesystem>
#include <system_error>

#include "platform/files/files.h"

namespace qm::platform::files {

bool create_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  const FileInfo info = query_file(dir);
  return info.status == QueryStatus::kOk && info.kind == FileKind::kDirectory;
}

}  // namespace qm::platform::files
