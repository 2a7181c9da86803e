// The file-system layer on Linux (POSIX calls; renameat2 for the no-replace rename).
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/environment/environment.h"
#include "platform/files/files.h"
#include "platform/files/readable_file.h"

namespace qm::platform::files {
namespace {

// ENOTDIR: a component of the path is a file, so the entry cannot exist either.
bool is_not_found(int error) { return error == ENOENT || error == ENOTDIR; }

// Anything that is neither a regular file nor a folder (a device, pipe or socket) is kOther.
FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  return FileKind::kOther;
}

// The mask drops the file-type bits and keeps the permission, set-id and sticky bits. For example,
// st_mode 0100600 gives 0600.
FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.status = QueryStatus::kOk;
  info.kind = kind_of(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  return info;
}

// Owns one descriptor and closes it on destruction. Copying is deleted, so the descriptor is
// closed exactly once.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// lstat does not follow a link, so a link is reported as kLink even when its target is missing.
EntryProbe probe_entry_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return is_not_found(errno) ? EntryProbe::kMissing : EntryProbe::kFailed;
  }
  return S_ISLNK(st.st_mode) ? EntryProbe::kLink : EntryProbe::kPresent;
}

// stat follows links, so a dangling link reports kNotFound.
FileInfo query_file(const std::filesystem::path& path) {
  struct stat st {};
  FileInfo info;
  if (::stat(path.c_str(), &st) != 0) {
    info.status = is_not_found(errno) ? QueryStatus::kNotFound : QueryStatus::kFailed;
    return info;
  }
  return info_of(st);
}

namespace detail {
namespace {

class PosixReadableFile final : public ReadableFile {
 public:
  explicit PosixReadableFile(int fd) : fd_(fd) {}

  // fstat on the open descriptor describes the file that was actually opened, whatever now stands
  // at the path. A failure returns the default FileInfo, whose status is kFailed.
  FileInfo describe() override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return {};
    return info_of(st);
  }

  // Retries reads interrupted by a signal. A result of 0 means end of file. Any other error gives
  // nothing.
  std::optional<std::size_t> read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::nullopt;
    }
  }

 private:
  Descriptor fd_;
};

}  // namespace

OpenForReading open_for_reading(const std::filesystem::path& path) {
  OpenForReading opened;
  // O_NONBLOCK keeps a pipe swapped in after the check from blocking the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // Only a not-found error sets `failure`. Other errors leave it at its default.
  if (fd < 0) {
    if (is_not_found(errno)) opened.failure = ReadStatus::kNotFound;
    return opened;
  }
  opened.file = std::make_unique<PosixReadableFile>(fd);
  return opened;
}

}  // namespace detail

CreateStatus NewFile::create_exclusive(const std::filesystem::path& path, NewFile& out) {
  // O_CREAT with O_EXCL fails with EEXIST when anything is already at the path. Mode 0600 is
  // further limited by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return errno == EEXIST ? CreateStatus::kExists : CreateStatus::kFailed;
  // `out` gives up its previous file only after the new one is created, so a failure leaves `out`
  // unchanged.
  out.close();
  out.handle_ = fd;
  return CreateStatus::kCreated;
}

bool NewFile::write_all(std::string_view bytes) {
  if (handle_ < 0) return false;
  std::size_t done = 0;
  // A write may take only part of the bytes, so the loop goes on from where the last write
  // stopped.
  while (done < bytes.size()) {
    const ssize_t n = ::write(handle_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool NewFile::sync() { return handle_ >= 0 && ::fsync(handle_) == 0; }

void NewFile::close() {
  if (handle_ >= 0) {
    ::close(handle_);
    handle_ = -1;
  }
}

// rename replaces an existing file at `to` in one step.
bool rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

RenameStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef SYS_renameat2
  constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE
  // Flag 1 is RENAME_NOREPLACE. EINVAL and ENOSYS mean the file system or kernel lacks support, so
  // control falls through to the link-based path.
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kRenameNoReplace) == 0) {
    return RenameStatus::kRenamed;
  }
  if (errno == EEXIST) return RenameStatus::kTargetExists;
  if (errno != EINVAL && errno != ENOSYS) return RenameStatus::kFailed;
#endif
  // File systems without renameat2 support: a hard link never replaces, then drop the old name.
  if (::link(from.c_str(), to.c_str()) != 0) {
    return errno == EEXIST ? RenameStatus::kTargetExists : RenameStatus::kFailed;
  }
  // If the old name cannot be dropped, the new link is removed so that only the original name
  // remains.
  if (::unlink(from.c_str()) != 0) {
    ::unlink(to.c_str());
    return RenameStatus::kFailed;
  }
  return RenameStatus::kRenamed;
}

bool sync_directory(const std::filesystem::path& dir) {
  // A folder opened read-only can still be fsynced, which makes its entries, and so a rename
  // inside it, durable.
  Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

bool set_permissions(const std::filesystem::path& path, std::uint32_t permissions) {
  return ::chmod(path.c_str(), static_cast<mode_t>(permissions & 07777)) == 0;
}

RemoveStatus remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return RemoveStatus::kRemoved;
  return is_not_found(errno) ? RemoveStatus::kNotFound : RemoveStatus::kFailed;
}

// On Linux OsString is std::string, so the native value is returned unchanged.
std::optional<std::string> environment_variable(const char* name) { return environment::read_native(name); }

bool environment_variable_set(const char* name) { return environment::read(name).is_set(); }

// HOME wins when it is set and not empty. Otherwise the user database entry for the real user id
// is read.
std::optional<std::filesystem::path> user_home_folder() {
  if (auto home = environment_variable("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1, in which case a 16384-byte buffer is used. The buffer is doubled for
  // each ERANGE until the entry fits.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  // A null `found` covers both a missing entry and a lookup error.
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace qm::platform::files
