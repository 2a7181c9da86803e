// The file layer on real Windows file calls: atomic replace, the no-replace rename, not-found
// codes, links in the path, and the user's folders.
// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include "config_sync/paths/paths.h"
#include "platform/files/files.h"
#include "support/win32_test_support.h"

namespace qm::platform::files {
namespace {

using namespace qm::win32_testing;

// write_file_atomically must create the missing "nested" folder and leave only config.toml behind,
// with no temporary file. The 12-byte content holds a CR LF and an embedded NUL, so any text-mode
// translation or cut at the NUL would show.
TEST(FilesWin32Test, AtomicReplaceLeavesOnlyTheNewFile) {
  TempDir dir;
  const fs::path target = dir.path() / "nested" / "config.toml";
  ASSERT_TRUE(config_sync::write_file_atomically(target, "old").ok());
  // Hiding the old file lets the check below tell a new file renamed onto the target apart from
  // the old file rewritten in place.
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN);
  Result<void> written = config_sync::write_file_atomically(target, std::string("new\r\n\0bytes", 12));
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(read_file(target), std::string("new\r\n\0bytes", 12));
  // The replacement is the temporary file itself: the old file's attributes are gone.
  EXPECT_EQ(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(target.parent_path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"config.toml"});
}

// A reader holding the target open without FILE_SHARE_DELETE blocks the rename onto it. The write
// must then fail with kCannotReplaceText, keep the old "{}" and remove its own temporary file, so
// the folder still holds one entry.
TEST(FilesWin32Test, TargetHeldOpenWithoutDeleteSharingIsNotReplaced) {
  TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  write_file(target, "{}");
  HANDLE held =
      CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Result<void> written = config_sync::write_file_atomically(target, "{\"a\":1}");
  // Closed before the assertions, so an ASSERT that returns early cannot leave the handle open
  // while TempDir removes the folder.
  CloseHandle(held);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), config_sync::kCannotReplaceText);
  EXPECT_EQ(read_file(target), "{}");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(FilesWin32Test, NoReplaceRenameTellsAnExistingTargetApart) {
  TempDir dir;
  const fs::path from = dir.path() / "from";
  const fs::path to = dir.path() / "to";
  write_file(from, "a");
  write_file(to, "b");
  // The layer's kTargetExists is checked next to the system's own answer for the same case:
  // MoveFileExW without flags fails with ERROR_ALREADY_EXISTS.
  EXPECT_EQ(rename_no_replace(from, to), RenameStatus::kTargetExists);
  // The system's own answer for this case.
  EXPECT_FALSE(MoveFileExW(from.c_str(), to.c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(read_file(to), "b");
  ASSERT_EQ(remove_file(to), RemoveStatus::kRemoved);
  EXPECT_EQ(rename_no_replace(from, to), RenameStatus::kRenamed);
  EXPECT_EQ(read_file(to), "a");
  // After the successful rename the source name is gone, so removing it reports kNotFound.
  EXPECT_EQ(remove_file(from), RemoveStatus::kNotFound);
}

TEST(FilesWin32Test, NewFileIsExclusiveAndFlushable) {
  TempDir dir;
  // The name has the ".tmp" plus six characters shape of the temporary files.
  const fs::path path = dir.path() / ".tmpABCDEF";
  NewFile file;
  ASSERT_EQ(NewFile::create_exclusive(path, file), CreateStatus::kCreated);
  EXPECT_TRUE(file.write_all("bytes"));
  EXPECT_TRUE(file.sync());
  NewFile second;
  // The name is refused while the first handle is still open and has already been written and
  // synced.
  EXPECT_EQ(NewFile::create_exclusive(path, second), CreateStatus::kExists);
  // Shared for deleting: the open file can be renamed onto a target.
  EXPECT_TRUE(rename_replace(path, dir.path() / "target"));
  file.close();
  EXPECT_EQ(read_file(dir.path() / "target"), "bytes");
}

// Both not-found codes Windows uses, for a missing file and for a missing folder in the path, must
// give the same missing results from probe, query and read.
TEST(FilesWin32Test, NotFoundCasesAreMissing) {
  TempDir dir;
  const fs::path missing[] = {
      dir.path() / "absent",                  // ERROR_FILE_NOT_FOUND
      dir.path() / "absent-folder" / "file",  // ERROR_PATH_NOT_FOUND
  };
  for (const fs::path& path : missing) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(probe_entry_no_follow(path), EntryProbe::kMissing);
    EXPECT_EQ(query_file(path).status, QueryStatus::kNotFound);
    EXPECT_EQ(read_whole_file(path, 10).status, ReadStatus::kNotFound);
  }
  EXPECT_EQ(probe_entry_no_follow(dir.path()), EntryProbe::kPresent);
  EXPECT_EQ(query_file(dir.path()).kind, FileKind::kDirectory);
  // The folder itself is present and of kind kDirectory, but read_whole_file refuses it as not
  // regular.
  EXPECT_EQ(read_whole_file(dir.path(), 10).status, ReadStatus::kNotRegularOrTooLarge);
}

// The limit is inclusive: 100 bytes with a limit of 100 are read, but with 99 they are refused.
TEST(FilesWin32Test, ReadLimitIsInclusive) {
  TempDir dir;
  write_file(dir.path() / "f", std::string(100, 'x'));
  EXPECT_EQ(read_whole_file(dir.path() / "f", 100).status, ReadStatus::kOk);
  EXPECT_EQ(read_whole_file(dir.path() / "f", 99).status, ReadStatus::kNotRegularOrTooLarge);
}

// A failed lookup returns INVALID_FILE_ATTRIBUTES, which has every bit set, including the reparse
// flag, so it must be ruled out before the flag is tested.
bool is_reparse_point(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A junction (mount point) from `link` to `target`, made with the reparse-point control code.
bool make_junction(const fs::path& link, const fs::path& target) {
  // A junction starts as an empty folder; the reparse data set below turns it into a mount point.
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  // Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS, and FILE_FLAG_OPEN_REPARSE_POINT opens the
  // folder itself, not anything it points to.
  HANDLE dir = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + target.wstring();
  const std::wstring print = target.wstring();
  // Each name is stored in 2-byte UTF-16 units followed by its own NUL, so each adds one unit to
  // its length.
  const std::size_t path_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  // An 8-byte header (tag, data length, reserved), then four 16-bit offset and length fields, then
  // the two names; zero fill provides the NUL terminators.
  std::vector<unsigned char> buffer(8 + 8 + path_bytes, 0);
  // Both helpers write their value little-endian at a byte offset.
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    buffer[at] = v & 0xFF;
    buffer[at + 1] = v >> 8;
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) buffer[at + i] = (v >> (8 * i)) & 0xFF;
  };
  put32(0, IO_REPARSE_TAG_MOUNT_POINT);
  // The data length counts everything after the 8-byte header: the 8 bytes of offsets and lengths
  // plus the names.
  put16(4, static_cast<std::uint16_t>(8 + path_bytes));
  // The substitute starts at offset 0 of the name area, and the print name starts after the
  // substitute and its NUL. For a substitute of 7 characters, its length is 14 and the print
  // offset is 16.
  put16(8, 0);
  put16(10, static_cast<std::uint16_t>(substitute.size() * sizeof(wchar_t)));
  put16(12, static_cast<std::uint16_t>((substitute.size() + 1) * sizeof(wchar_t)));
  put16(14, static_cast<std::uint16_t>(print.size() * sizeof(wchar_t)));
  std::memcpy(buffer.data() + 16, substitute.c_str(), substitute.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              print.size() * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                  static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  CloseHandle(dir);
  return ok != 0;
}

// Every path through the junction, whether it exists or not, is refused with kLinkInPathText
// because an ancestor is a link; the same file reached through the real folder is accepted.
TEST(FilesWin32Test, JunctionInAnAncestorIsALink) {
  TempDir dir;
  fs::create_directories(dir.path() / "real" / "codex");
  const fs::path link = dir.path() / "home";
  // Skips rather than fails where the system cannot make or report junctions, since the case
  // cannot be set up there.
  if (!make_junction(link, dir.path() / "real")) {
    GTEST_SKIP() << "this system cannot make junctions (error " << GetLastError() << ")";
  }
  if (!is_reparse_point(link)) {
    GTEST_SKIP() << "this system does not report the junction as a reparse point";
  }
  EXPECT_EQ(probe_entry_no_follow(link), EntryProbe::kLink);
  for (const fs::path& path :
       {link, link / "codex", link / "codex" / "config.toml", link / "absent" / "file"}) {
    SCOPED_TRACE(path.string());
    Result<void> valid = config_sync::validate_config_path(path);
    ASSERT_FALSE(valid.ok());
    EXPECT_EQ(valid.error(), config_sync::kLinkInPathText);
  }
  EXPECT_TRUE(config_sync::validate_config_path(dir.path() / "real" / "codex" / "config.toml").ok());
}

TEST(FilesWin32Test, SymbolicLinkInAnAncestorIsALink) {
  TempDir dir;
  fs::create_directories(dir.path() / "real");
  const fs::path link = dir.path() / "linked";
  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE lets creation work without elevation where the
  // system allows it; otherwise the test skips.
  if (!CreateSymbolicLinkW(link.c_str(), (dir.path() / "real").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "this system cannot make symbolic links (error " << GetLastError() << ")";
  }
  if (!is_reparse_point(link)) {
    GTEST_SKIP() << "this system does not report the symbolic link as a reparse point";
  }
  EXPECT_EQ(probe_entry_no_follow(link), EntryProbe::kLink);
  Result<void> valid = config_sync::validate_config_path(link / "config.toml");
  ASSERT_FALSE(valid.ok());
  EXPECT_EQ(valid.error(), config_sync::kLinkInPathText);
}

TEST(FilesWin32Test, WindowsPathRulesApply) {
  // A relative path and the drive-relative "C:config.toml" both fail as not absolute.
  EXPECT_EQ(config_sync::validate_config_path("relative\\config.toml").error(),
            config_sync::kNotAbsoluteText);
  EXPECT_EQ(config_sync::validate_config_path("C:config.toml").error(), config_sync::kNotAbsoluteText);
  // A drive that does not exist: every level is "not found", so the path is accepted.
  EXPECT_TRUE(config_sync::validate_config_path("Q:\\no\\such\\drive\\config.toml").ok());
}

TEST(FilesWin32Test, NonAsciiFolderNamesSurviveTheRoundTrip) {
  TempDir dir;
  // A non-ASCII folder name must convert between UTF-8 and wide paths without loss, both for the
  // write and for the read back.
  const fs::path target = dir.path() / L"用户" / L"config.toml";
  ASSERT_TRUE(config_sync::write_file_atomically(target, "x").ok());
  EXPECT_TRUE(fs::exists(target));
  Result<std::optional<std::string>> read = config_sync::read_existing_file(target);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, std::optional<std::string>("x"));
}

TEST(UserFoldersWin32Test, HomeIsTheProfileFolder) {
  PWSTR profile = nullptr;
  // SHGetKnownFolderPath hands back a string that the caller frees with CoTaskMemFree, so it is
  // copied into the path first.
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile)));
  const fs::path expected(profile);
  CoTaskMemFree(profile);
  std::optional<fs::path> home = user_home_folder();
  ASSERT_TRUE(home.has_value());
  EXPECT_EQ(*home, expected);
}

TEST(UserFoldersWin32Test, EnvironmentValuesAreUtf8) {
  // Wide values come back as UTF-8. An empty value is present (""), an unset one is nullopt, and
  // environment_variable_set tells the two apart.
  ScopedEnv set(L"QM_TEST_VALUE", std::wstring(L"C:\\用户\\x"));
  EXPECT_EQ(environment_variable("QM_TEST_VALUE"),
            std::optional<std::string>("C:\\\xE7\x94\xA8\xE6\x88\xB7\\x"));
  ScopedEnv empty(L"QM_TEST_EMPTY", std::wstring());
  EXPECT_EQ(environment_variable("QM_TEST_EMPTY"), std::optional<std::string>(""));
  ScopedEnv unset(L"QM_TEST_UNSET", std::nullopt);
  EXPECT_EQ(environment_variable("QM_TEST_UNSET"), std::nullopt);
  EXPECT_FALSE(environment_variable_set("QM_TEST_UNSET"));
  EXPECT_TRUE(environment_variable_set("QM_TEST_EMPTY"));
}

TEST(UserFoldersWin32Test, AnUnconvertibleCodexHomeIsRefusedNotTakenAsUnset) {
  TempDir home;
  // An unpaired surrogate: set, but no UTF-8 text.
  ScopedEnv codex_home(L"CODEX_HOME", std::wstring(L"C:\\codex-\xD800"));
  // The value cannot be converted, so it reads as nullopt but still counts as set;
  // resolve_codex_home must then refuse with kCannotCheckPathText instead of treating CODEX_HOME
  // as absent.
  EXPECT_EQ(environment_variable("CODEX_HOME"), std::nullopt);
  EXPECT_TRUE(environment_variable_set("CODEX_HOME"));
  Result<fs::path> resolved = config_sync::resolve_codex_home(home.path());
  ASSERT_FALSE(resolved.ok()) << platform::files::path_to_utf8(*resolved);
  EXPECT_EQ(resolved.error(), config_sync::kCannotCheckPathText);
}

}  // namespace
}  // namespace qm::platform::files
