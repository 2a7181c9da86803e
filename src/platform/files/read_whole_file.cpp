// Reading a whole file under a size limit, the same on every system.
#include <array>
#include <string>

#include "platform/files/files.h"
#include "platform/files/readable_file.h"

namespace qm::platform::files {

ReadResult read_whole_file(const std::filesystem::path& path, std::uint64_t limit) {
  ReadResult result;
  const FileInfo info = query_file(path);
  if (info.status == QueryStatus::kNotFound) {
    result.status = ReadStatus::kNotFound;
    return result;
  }
  if (info.status != QueryStatus::kOk) return result;
  if (info.kind != FileKind::kRegular || info.size > limit) {
    result.status = ReadStatus::kNotRegularOrTooLarge;
    return result;
  }
  detail::OpenForReading opened = detail::open_for_reading(path);
  if (!opened.file) {
    result.status = opened.failure;
    return result;
  }
  // The entry may have been swapped between the look and the open: judge the open file.
  const FileInfo open_info = opened.file->describe();
  if (open_info.status != QueryStatus::kOk) return result;
  if (open_info.kind != FileKind::kRegular || open_info.size > limit) {
    result.status = ReadStatus::kNotRegularOrTooLarge;
    return result;
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(open_info.size));
  std::array<char, 65536> buffer{};
  for (;;) {
    const std::optional<std::size_t> n = opened.file->read(buffer.data(), buffer.size());
    if (!n) return result;
    if (*n == 0) break;
    bytes.append(buffer.data(), *n);
    // The file grew while being read: the size limit still holds.
    if (bytes.size() > limit) {
      result.status = ReadStatus::kNotRegularOrTooLarge;
      return result;
    }
  }
  result.status = ReadStatus::kOk;
  result.bytes = std::move(bytes);
  return result;
}

}  // namespace qm::platform::files
