// A new file's ownership, the same on every system: the handle is kept in an int, a descriptor
// on POSIX and on Windows a handle (32 significant bits; INVALID_HANDLE_VALUE reads as -1).
#include "platform/files/files.h"

namespace qm::platform::files {

NewFile::NewFile(NewFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

NewFile::~NewFile() { close(); }

}  // namespace qm::platform::files
