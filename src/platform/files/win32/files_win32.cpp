// The file-system layer on Windows (W calls on the paths' UTF-16 form). A link is any entry
// with the reparse-point attribute; temporary files are created as new files shared for
// reading, writing and deleting, so that they can be renamed while still open.
// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <system_error>

#include "platform/environment/environment.h"
#include "platform/files/files.h"
#include "platform/files/readable_file.h"
#include "platform/win32/handle.h"
#include "platform/win32/utf16.h"

namespace qm::platform::files {
namespace {

bool is_not_found(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return true;
    default:
      return false;
  }
}

using platform::win32::Handle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the entry, following links; directories need the backup-semantics flag.
HANDLE open_entry(const std::filesystem::path& path, DWORD access) {
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

FileInfo describe(HANDLE handle) {
  FileInfo info;
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(handle, &data)) return info;
  info.status = QueryStatus::kOk;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = FileKind::kDirectory;
  } else if (GetFileType(handle) == FILE_TYPE_DISK) {
    info.kind = FileKind::kRegular;
  } else {
    info.kind = FileKind::kOther;
  }
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return info;
}

HANDLE to_handle(int value) { return LongToHandle(value); }

}  // namespace

EntryProbe probe_entry_no_follow(const std::filesystem::path& path) {
  // The attributes of the entry itself: a link is not followed here.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return is_not_found(GetLastError()) ? EntryProbe::kMissing : EntryProbe::kFailed;
  }
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryProbe::kLink : EntryProbe::kPresent;
}

FileInfo query_file(const std::filesystem::path& path) {
  Handle handle(open_entry(path, FILE_READ_ATTRIBUTES));
  if (!handle.valid()) {
    FileInfo info;
    info.status = is_not_found(GetLastError()) ? QueryStatus::kNotFound : QueryStatus::kFailed;
    return info;
  }
  return describe(handle.get());
}

namespace detail {
namespace {

class Win32ReadableFile final : public ReadableFile {
 public:
  explicit Win32ReadableFile(HANDLE handle) : handle_(handle) {}

  FileInfo describe() override { return files::describe(handle_.get()); }

  std::optional<std::size_t> read(char* buffer, std::size_t size) override {
    DWORD n = 0;
    if (!ReadFile(handle_.get(), buffer, static_cast<DWORD>(size), &n, nullptr)) return std::nullopt;
    return n;
  }

 private:
  Handle handle_;
};

}  // namespace

OpenForReading open_for_reading(const std::filesystem::path& path) {
  OpenForReading opened;
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (is_not_found(GetLastError())) opened.failure = ReadStatus::kNotFound;
    return opened;
  }
  opened.file = std::make_unique<Win32ReadableFile>(handle);
  return opened;
}

}  // namespace detail

// The handle is kept in the int member: Windows handles carry 32 significant bits
// (HandleToLong / LongToHandle), and INVALID_HANDLE_VALUE reads as -1.
CreateStatus NewFile::create_exclusive(const std::filesystem::path& path, NewFile& out) {
  // CREATE_NEW never opens an existing file; sharing delete lets the open file be renamed.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateStatus::kExists
                                                                       : CreateStatus::kFailed;
  }
  out.close();
  out.handle_ = HandleToLong(handle);
  return CreateStatus::kCreated;
}

bool NewFile::write_all(std::string_view bytes) {
  if (handle_ < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 1u << 30);
    DWORD n = 0;
    if (!WriteFile(to_handle(handle_), bytes.data() + done, static_cast<DWORD>(chunk), &n, nullptr) ||
        n == 0) {
      return false;
    }
    done += n;
  }
  return true;
}

bool NewFile::sync() { return handle_ >= 0 && FlushFileBuffers(to_handle(handle_)) != 0; }

void NewFile::close() {
  if (handle_ >= 0) {
    CloseHandle(to_handle(handle_));
    handle_ = -1;
  }
}

bool rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The new file takes none of the old one's attributes (hidden, read-only, ...).
  if (!SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_NORMAL)) return false;
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

RenameStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return RenameStatus::kRenamed;
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? RenameStatus::kTargetExists
                                                                     : RenameStatus::kFailed;
}

// NTFS journals the folder entries itself; there is nothing to flush for a folder.
bool sync_directory(const std::filesystem::path&) { return true; }

bool set_permissions(const std::filesystem::path&, std::uint32_t) { return false; }

RemoveStatus remove_file(const std::filesystem::path& path) {
  if (DeleteFileW(path.c_str())) return RemoveStatus::kRemoved;
  return is_not_found(GetLastError()) ? RemoveStatus::kNotFound : RemoveStatus::kFailed;
}

std::optional<std::string> environment_variable(const char* name) { return environment::read_text(name); }

bool environment_variable_set(const char* name) { return environment::read(name).is_set(); }

std::optional<std::filesystem::path> user_home_folder() {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder);
  std::optional<std::filesystem::path> result;
  if (SUCCEEDED(hr) && folder != nullptr && folder[0] != L'\0') result = std::filesystem::path(folder);
  CoTaskMemFree(folder);
  return result;
}

}  // namespace qm::platform::files
