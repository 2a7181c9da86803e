// The file-system layer: exclusive creation, renames, removal, random names, user folders. The
// cases that make links, read /dev/null or set HOME are the Linux layer's; files_win32_test.cpp
// holds their Windows counterparts.
#include "platform/files/files.h"

#include <gtest/gtest.h>

#include <set>

#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace qm::platform::files {
namespace {

namespace fs = std::filesystem;
using qm::testing::read_bytes;
using qm::testing::TempDir;
using qm::testing::write_bytes;

// Exclusive creation must refuse any existing entry, including a symbolic link whose target does
// not exist; if the link were followed, "elsewhere" would be created, and the check below shows it
// was not.
TEST(PlatformFiles, CreateExclusiveNeverOpensAnExistingFile) {
#if defined(_WIN32)
  // Skipped on Windows because the link made here is not reported as a link there; the win32 tests
  // make their own junctions and links.
  GTEST_SKIP() << "makes a symbolic link, which Wine does not report as one (win32/ tests links)";
#endif
  TempDir temp;
  const fs::path path = temp.path() / "new.tmp";
  NewFile file;
  ASSERT_EQ(NewFile::create_exclusive(path, file), CreateStatus::kCreated);
  ASSERT_TRUE(file.write_all("abc"));
  ASSERT_TRUE(file.sync());
  file.close();
  EXPECT_EQ(read_bytes(path), "abc");
  NewFile again;
  // A second create on a taken name reports kExists and leaves the output NewFile closed, so the
  // same object can be passed again in the next calls.
  EXPECT_EQ(NewFile::create_exclusive(path, again), CreateStatus::kExists);
  EXPECT_FALSE(again.is_open());
  fs::create_symlink(temp.path() / "elsewhere", temp.path() / "link");
  EXPECT_EQ(NewFile::create_exclusive(temp.path() / "link", again), CreateStatus::kExists);
  EXPECT_FALSE(fs::exists(temp.path() / "elsewhere"));
  // A missing parent folder is kFailed, not kExists, so a caller can tell "name taken" apart from
  // "cannot create here".
  EXPECT_EQ(NewFile::create_exclusive(temp.path() / "missing" / "x", again), CreateStatus::kFailed);
}

TEST(PlatformFiles, RenameWithAndWithoutReplacing) {
  TempDir temp;
  write_bytes(temp.path() / "a", "A");
  write_bytes(temp.path() / "b", "B");
  // rename_no_replace has three outcomes: an existing target leaves both files untouched
  // (kTargetExists), a free target moves the file (kRenamed), and a source that is gone is
  // kFailed.
  EXPECT_EQ(rename_no_replace(temp.path() / "a", temp.path() / "b"), RenameStatus::kTargetExists);
  EXPECT_EQ(read_bytes(temp.path() / "a"), "A");
  EXPECT_EQ(read_bytes(temp.path() / "b"), "B");
  EXPECT_EQ(rename_no_replace(temp.path() / "a", temp.path() / "c"), RenameStatus::kRenamed);
  EXPECT_FALSE(fs::exists(temp.path() / "a"));
  EXPECT_EQ(read_bytes(temp.path() / "c"), "A");
  EXPECT_EQ(rename_no_replace(temp.path() / "a", temp.path() / "d"), RenameStatus::kFailed);
  // rename_replace overwrites the existing "b" with the contents of "c", so "b" now reads "A".
  EXPECT_TRUE(rename_replace(temp.path() / "c", temp.path() / "b"));
  EXPECT_EQ(read_bytes(temp.path() / "b"), "A");
  EXPECT_TRUE(sync_directory(temp.path()));
}

TEST(PlatformFiles, Remove) {
  TempDir temp;
  write_bytes(temp.path() / "f", "x");
  fs::create_directory(temp.path() / "d");
  // remove_file reports a missing file and a missing parent folder alike as kNotFound, but refuses
  // a directory with kFailed.
  EXPECT_EQ(remove_file(temp.path() / "f"), RemoveStatus::kRemoved);
  EXPECT_EQ(remove_file(temp.path() / "f"), RemoveStatus::kNotFound);
  EXPECT_EQ(remove_file(temp.path() / "nope" / "f"), RemoveStatus::kNotFound);
  EXPECT_EQ(remove_file(temp.path() / "d"), RemoveStatus::kFailed);
}

TEST(PlatformFiles, ProbeAndQuery) {
#if defined(_WIN32)
  GTEST_SKIP() << "makes a symbolic link, which Wine does not report as one (win32/ tests links)";
#endif
  TempDir temp;
  write_bytes(temp.path() / "f", "12345");
  fs::create_symlink(temp.path() / "f", temp.path() / "l");
  // probe_entry_no_follow looks at the entry itself: the link is kLink rather than its target's
  // kind, and a path below a regular file counts as kMissing rather than as an error.
  EXPECT_EQ(probe_entry_no_follow(temp.path() / "f"), EntryProbe::kPresent);
  EXPECT_EQ(probe_entry_no_follow(temp.path() / "l"), EntryProbe::kLink);
  EXPECT_EQ(probe_entry_no_follow(temp.path() / "none"), EntryProbe::kMissing);
  EXPECT_EQ(probe_entry_no_follow(temp.path() / "f" / "below"), EntryProbe::kMissing);
  // query_file follows the link, so "l" reports the regular file "f" and its five bytes.
  const FileInfo info = query_file(temp.path() / "l");
  EXPECT_EQ(info.status, QueryStatus::kOk);
  EXPECT_EQ(info.kind, FileKind::kRegular);
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(query_file(temp.path()).kind, FileKind::kDirectory);
  EXPECT_EQ(query_file(temp.path() / "none").status, QueryStatus::kNotFound);
  EXPECT_EQ(read_whole_file(temp.path() / "f", 5).bytes, "12345");
  // The limit is an upper bound on size: five bytes with a limit of 4 are refused, and a device
  // such as /dev/null is refused as not regular, with the same status.
  EXPECT_EQ(read_whole_file(temp.path() / "f", 4).status, ReadStatus::kNotRegularOrTooLarge);
  EXPECT_EQ(read_whole_file("/dev/null", 4).status, ReadStatus::kNotRegularOrTooLarge);
}

TEST(PlatformFiles, RandomNames) {
  std::set<std::string> seen;
  // Drawing from the 62 ASCII letters and digits, six characters give about 5.7e10 names, so 200
  // draws almost never repeat; allowing ten repeats avoids flaky runs but still catches a
  // generator stuck on a few values.
  for (int i = 0; i < 200; ++i) {
    const std::string name = random_alnum(6);
    ASSERT_EQ(name.size(), 6u);
    for (char c : name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    seen.insert(name);
  }
  EXPECT_GT(seen.size(), 190u);
}

TEST(PlatformFiles, TemporaryFiles) {
  TempDir temp;
  NewFile file;
  fs::path path;
  // The expected name is ".tmp" plus six letters or digits, ten characters in all, placed directly
  // in the given folder.
  ASSERT_EQ(create_temporary_file(temp.path(), 1, file, path), CreateStatus::kCreated);
  EXPECT_TRUE(file.is_open());
  EXPECT_EQ(path.parent_path(), temp.path());
  const std::string name = path.filename().string();
  ASSERT_EQ(name.size(), 10u);
  EXPECT_EQ(name.substr(0, 4), ".tmp");
  for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  EXPECT_TRUE(fs::exists(path));
  NewFile other;
  // A missing folder fails with a count of 64 as well, and the output NewFile stays closed.
  EXPECT_EQ(create_temporary_file(temp.path() / "missing", 64, other, path), CreateStatus::kFailed);
  EXPECT_FALSE(other.is_open());
}

TEST(PlatformFiles, UserFolders) {
#if defined(_WIN32)
  GTEST_SKIP() << "the home folder from HOME and the user database is the Linux rule";
#else
  // A set, non-empty HOME wins. An empty HOME is still a present value (""), yet the home folder
  // then comes from the user database, and unsetting HOME gives that same folder.
  const std::optional<std::string> saved = environment_variable("HOME");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(user_home_folder(), fs::path("/home/someone"));
  ::setenv("HOME", "", 1);
  EXPECT_EQ(environment_variable("HOME"), std::string());
  const auto from_passwd = user_home_folder();
  ASSERT_TRUE(from_passwd.has_value());
  EXPECT_FALSE(from_passwd->empty());
  ::unsetenv("HOME");
  EXPECT_EQ(environment_variable("HOME"), std::nullopt);
  EXPECT_EQ(user_home_folder(), from_passwd);
  // Restores the HOME the test started with; if there was none, it stays unset, as it was at the
  // start.
  if (saved) ::setenv("HOME", saved->c_str(), 1);
#endif
}

}  // namespace
}  // namespace qm::platform::files
