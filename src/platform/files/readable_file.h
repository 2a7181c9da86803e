#pragma once
// What each file-system backend offers the portable whole-file reader.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/files/files.h"

namespace qm::platform::files::detail {

// A file opened for reading; closed when dropped.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // What the open file is (not what the path names now).
  virtual FileInfo describe() = 0;
  // Reads up to `size` bytes: 0 at the end of the file, nothing on a read error.
  virtual std::optional<std::size_t> read(char* buffer, std::size_t size) = 0;
};

struct OpenForReading {
  std::unique_ptr<ReadableFile> file;        // set when the file was opened
  ReadStatus failure = ReadStatus::kFailed;  // kNotFound or kFailed otherwise
};

OpenForReading open_for_reading(const std::filesystem::path& path);

}  // namespace qm::platform::files::detail
