#pragma once
// File-system access for the configuration sync: entry queries that tell "not found" apart
// from other failures, whole-file reads, exclusive new files, renames with and without
// replacement, and the user's folders. Paths are passed as std::filesystem::path; the
// textual path rules (absolute, parent, comparison) are pure functions in
// "platform/files/path_rules.h".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::platform::files {

// What a look at one entry, without following a link at it, found.
enum class EntryProbe {
  kMissing,  // not found (the entry or one of its folders does not exist)
  kLink,     // the entry itself is a link
  kPresent,  // something other than a link is there
  kFailed,   // the entry could not be looked at (access denied, ...)
};
EntryProbe probe_entry_no_follow(const std::filesystem::path& path);

enum class FileKind { kRegular, kDirectory, kOther };

enum class QueryStatus { kOk, kNotFound, kFailed };

struct FileInfo {
  QueryStatus status = QueryStatus::kFailed;
  FileKind kind = FileKind::kOther;
  std::uint64_t size = 0;
  // The permission bits (owner, group, others, set-id and sticky) where the system keeps
  // them; none on Windows.
  std::optional<std::uint32_t> permissions;
};
// The entry's metadata, following links.
FileInfo query_file(const std::filesystem::path& path);

enum class ReadStatus { kOk, kNotFound, kNotRegularOrTooLarge, kFailed };
struct ReadResult {
  ReadStatus status = ReadStatus::kFailed;
  std::string bytes;
};
// Reads a regular file whole when it holds at most `limit` bytes; anything else that is not a
// regular file (directory, device, pipe) is refused without being opened for reading.
ReadResult read_whole_file(const std::filesystem::path& path, std::uint64_t limit);

// Creates the folder and every missing ancestor; success when it exists as a folder afterwards.
bool create_directories(const std::filesystem::path& dir);

enum class CreateStatus { kCreated, kExists, kFailed };

// A file this process has just created and still holds open. Closing happens on destruction.
class NewFile {
 public:
  NewFile() = default;
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  // Creates `path` as a new file (never opens an existing one), readable and writable by the
  // owner only, since configuration files carry the API key.
  static CreateStatus create_exclusive(const std::filesystem::path& path, NewFile& out);

  bool is_open() const { return handle_ >= 0; }
  bool write_all(std::string_view bytes);
  // Flushes the contents to the disk.
  bool sync();
  void close();

 private:
  int handle_ = -1;
};

// Renames `from` onto `to`, replacing a file already there.
bool rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

enum class RenameStatus { kRenamed, kTargetExists, kFailed };
// Renames `from` to `to` only when nothing is at `to`.
RenameStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a rename inside the folder durable. Best effort.
bool sync_directory(const std::filesystem::path& dir);

// Sets the permission bits of an existing file, following a link. False where the system
// keeps none (Windows).
bool set_permissions(const std::filesystem::path& path, std::uint32_t permissions);

enum class RemoveStatus { kRemoved, kNotFound, kFailed };
RemoveStatus remove_file(const std::filesystem::path& path);

// `count` characters drawn uniformly from A-Z, a-z and 0-9 with the system's secure generator.
std::string random_alnum(std::size_t count);

// A new file (as create_exclusive makes it) in `folder` named ".tmp" and six random characters
// (random_alnum); a name that is taken is drawn again, up to `attempts` names in all. `path`
// is the last name drawn. kExists when every name was taken; a failure ends the attempts.
CreateStatus create_temporary_file(const std::filesystem::path& folder, int attempts, NewFile& out,
                                   std::filesystem::path& path);

// The value of an environment variable exactly as set (also when empty); none when unset, or
// on Windows when the value does not convert to UTF-8 (an unpaired surrogate).
std::optional<std::string> environment_variable(const char* name);
// Whether the variable is set at all, whatever its value.
bool environment_variable_set(const char* name);

// The user's home folder: HOME when set and not empty, else the account's entry in the user
// database; none when neither names one.
std::optional<std::filesystem::path> user_home_folder();

}  // namespace qm::platform::files
