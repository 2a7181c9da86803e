// Path checks, safe reads and atomic writes on real files in a temporary folder.
#include "config_sync/paths/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config_sync/paths/paths_detail.h"
#include "platform/files/files.h"
#include "test_support.h"

namespace qm::config_sync {
namespace {

namespace fs = std::filesystem;
using testing::list_names;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// "ok" or the failure text.
template <typename T>
std::string outcome(const Result<T>& r) {
  // Turns a result into one string, so each table row compares success and failure the same way.
  return r ? std::string("ok") : r.error();
}

// Each test gets its own TempDir member, so the files made by one test stay apart from another's.
class PathsTest : public ::testing::Test {
 protected:
  TempDir temp_;
  fs::path root() const { return temp_.path(); }
};

// Only absolute paths pass, and missing parts are allowed. A path that continues below a regular
// file is still accepted, since only links are looked for along the way.
TEST_F(PathsTest, ValidateConfigPath) {
  fs::create_directories(root() / "real" / "sub");
  write_bytes(root() / "real" / "file.txt", "x");
  // Any symbolic link in the path is refused. This includes a dangling one and one that a later ..
  // would step back out of.
  fs::create_directory_symlink(root() / "real", root() / "link");
  fs::create_symlink(root() / "nowhere", root() / "dangling");
  // A 300-byte component is too long for the file system to examine, so the check ends with
  // kCannotCheckPathText, as it does for an embedded NUL.
  const std::string long_name(300, 'n');
  struct Case {
    fs::path path;
    std::string_view expected;
  };
  const Case cases[] = {
      {root() / "real", "ok"},
      {root() / "real" / "sub" / "missing" / "deeper" / "x.json", "ok"},
      {root() / "real/sub//./", "ok"},
      {root() / "real" / "file.txt" / "below-a-file", "ok"},
      {root() / "link", kLinkInPathText},
      {root() / "link" / "sub", kLinkInPathText},
      {root() / "link" / "missing" / "x.json", kLinkInPathText},
      {root() / "link" / ".." / "real", kLinkInPathText},
      {root() / "dangling", kLinkInPathText},
      {root() / "dangling" / "x", kLinkInPathText},
      {"relative/path", kNotAbsoluteText},
      {"", kNotAbsoluteText},
      {"./x", kNotAbsoluteText},
      {root() / long_name, kCannotCheckPathText},
      {fs::path(root().string() + std::string("/a\0b", 4)), kCannotCheckPathText},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(validate_config_path(c.path)), c.expected) << c.path;
  }
}

// The bytes come back exactly, byte order mark, CRLF and NUL included. A file of exactly
// kReadLimitBytes is read, and one byte more is refused.
TEST_F(PathsTest, ReadExistingFile) {
  write_bytes(root() / "crlf.toml", std::string("\xEF\xBB\xBF"
                                                "a = 1\r\n\0b",
                                                11));
  write_bytes(root() / "exact.bin", std::string(kReadLimitBytes, 'x'));
  write_bytes(root() / "over.bin", std::string(kReadLimitBytes + 1, 'x'));
  fs::create_directory(root() / "dir");
  // A FIFO, a directory and an oversized file all get kNotRegularText.
  ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0600), 0);
  // up links back to the root, so any path through it meets a link.
  fs::create_directory_symlink(root(), root() / "up");

  auto crlf = read_existing_file(root() / "crlf.toml");
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->value(), std::string("\xEF\xBB\xBF"
                                       "a = 1\r\n\0b",
                                       11));

  auto exact = read_existing_file(root() / "exact.bin");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->value().size(), kReadLimitBytes);

  // An absent file, even below absent folders, is a success holding no value rather than a
  // failure.
  for (const char* missing : {"missing.json", "no/such/dir/x.json"}) {
    auto r = read_existing_file(root() / missing);
    ASSERT_TRUE(r) << missing;
    EXPECT_FALSE(r->has_value()) << missing;
  }
  struct Case {
    fs::path path;
    std::string_view expected;
  };
  const Case cases[] = {
      {root() / "over.bin", kNotRegularText}, {root() / "dir", kNotRegularText},
      {root() / "fifo", kNotRegularText},     {root() / "up" / "crlf.toml", kLinkInPathText},
      {"crlf.toml", kNotAbsoluteText},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(read_existing_file(c.path)), c.expected) << c.path;
  }
}

// Reading settings follows the strict reader. Whitespace around the object is allowed, but a byte
// order mark, trailing bytes, a form feed or nesting past 128 levels count as damaged. A
// well-formed value that is not an object gets its own text.
TEST_F(PathsTest, ReadJsonObject) {
  struct Case {
    std::string bytes;
    std::string_view expected;  // "ok" or the text
  };
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  const Case cases[] = {
      {"", kDamagedJsonText},
      {" \t\r\n", kDamagedJsonText},
      {"\xEF\xBB\xBF{}", kDamagedJsonText},
      {"{} x", kDamagedJsonText},
      {std::string("{\"a\":1}\0garbage", 15), kDamagedJsonText},
      {std::string("{\"a\":1}\0", 8), kDamagedJsonText},
      {"{\"a\":1,}", kDamagedJsonText},
      {"{\"a\":\"\xFF\"}", kDamagedJsonText},
      {"// c\n{}", kDamagedJsonText},
      {"\f{}", kDamagedJsonText},
      {"{\"a\":" + deep + "}", kDamagedJsonText},
      {"[]", kNotJsonObjectText},
      {"null", kNotJsonObjectText},
      {"\"text\"", kNotJsonObjectText},
      {"12", kNotJsonObjectText},
      {"true", kNotJsonObjectText},
      {" \t\r\n{\"b\":1,\"a\":{\"y\":[1,2.5,null],\"x\":\"\xE4\xB8\xAD\"}} \r\n", "ok"},
  };
  for (const auto& c : cases) {
    write_bytes(root() / "settings.json", c.bytes);
    auto r = read_json_object(root() / "settings.json");
    EXPECT_EQ(outcome(r), c.expected) << c.bytes;
  }
  // After the loop the file holds the last, accepted case. Reading it again shows the parsed
  // value, with its names sorted and 2.5 kept as a float.
  auto kept = read_json_object(root() / "settings.json");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->dump(), "{\"a\":{\"x\":\"中\",\"y\":[1,2.5,null]},\"b\":1}");

  // An absent file, even below an absent folder, reads as an empty object, so a first run starts
  // from no settings.
  auto missing = read_json_object(root() / "none" / "settings.json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, nlohmann::json::object());
}

// Missing parent folders are created. Each write goes to a new file that is renamed over the
// target, so the inode changes and no temporary file stays in the folder.
TEST_F(PathsTest, WriteCreatesFoldersAndReplacesInOneRename) {
  const fs::path target = root() / "new" / "deeper" / "config.toml";
  ASSERT_TRUE(write_file_atomically(target, "first"));
  EXPECT_EQ(read_bytes(target), "first");
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  ASSERT_TRUE(write_file_atomically(target, std::string("second\0", 7)));
  EXPECT_EQ(read_bytes(target), std::string("second\0", 7));
  // A new file took the old one's place; the old one was never opened for writing.
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_THAT(list_names(target.parent_path()), ::testing::ElementsAre("config.toml"));
  // The file carries the key: readable by its owner only.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Empty contents are a valid write, not a failure.
  ASSERT_TRUE(write_file_atomically(target, ""));
  EXPECT_EQ(read_bytes(target), "");
}

// "/" has no file name to write. A regular file standing where a parent folder must go cannot
// become a folder, and a folder standing as the target cannot be replaced.
TEST_F(PathsTest, WriteFailures) {
  write_bytes(root() / "plain.txt", "keep");
  fs::create_directories(root() / "target-dir" / "inside");
  fs::create_directory_symlink(root(), root() / "up");
  struct Case {
    fs::path target;
    std::string_view expected;
  };
  const Case cases[] = {
      {"relative.toml", kNotAbsoluteText},
      {"/", kInvalidPathText},
      {root() / "up" / "x.toml", kLinkInPathText},
      {root() / "plain.txt" / "child.toml", kCannotCreateDirText},
      {root() / "target-dir", kCannotReplaceText},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(write_file_atomically(c.target, "new")), c.expected) << c.target;
  }
  // Nothing was left behind and nothing changed.
  EXPECT_EQ(read_bytes(root() / "plain.txt"), "keep");
  EXPECT_TRUE(fs::is_directory(root() / "target-dir" / "inside"));
  // Only the entries made above remain, so a failed write leaves no temporary file.
  EXPECT_THAT(list_names(root()), ::testing::ElementsAre("plain.txt", "target-dir", "up"));
  EXPECT_FALSE(fs::exists(root() / "x.toml"));
}

TEST_F(PathsTest, WriteFailsWhereNoFileCanBeCreated) {
  // procfs refuses new files even to root.
  if (!fs::is_directory("/proc/sys/kernel")) GTEST_SKIP() << "no /proc";
  // The temporary file cannot be created in a procfs folder, so this failure comes first.
  EXPECT_EQ(outcome(write_file_atomically("/proc/sys/kernel/qm-sync-test.toml", "x")), kCannotCreateTempText);
}

class CodexHomeTest : public PathsTest {
 protected:
  // Writes the settings file that resolve_codex_home consults for codexConfigDir.
  void settings(const std::string& bytes) { write_bytes(root() / ".cc-switch" / "settings.json", bytes); }
};

// A nullopt variable means unset, and the default is then home/.codex. An empty or relative
// variable is refused. codexConfigDir counts only when it is a non-empty string; it is compared
// after repeated and trailing slashes are normalised and must name the resolved folder, letter
// case included.
TEST_F(CodexHomeTest, Table) {
  const std::string home = root().string();
  struct Case {
    std::optional<std::string> variable;
    std::optional<std::string> settings;  // none: no settings file
    std::string expected;                 // the resolved path, or a text
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, home + "/.codex"},
      {std::nullopt, "{}", home + "/.codex"},
      {"", std::nullopt, std::string(kNotAbsoluteText)},
      {"codex", "{}", std::string(kNotAbsoluteText)},
      {home + "/elsewhere", std::nullopt, home + "/elsewhere"},
      {std::nullopt, "{\"codexConfigDir\":\"" + home + "//.codex/\"}", home + "/.codex"},
      {std::nullopt, "{\"codexConfigDir\":\"" + home + "/.Codex\"}", std::string(kOtherCodexDirText)},
      {home + "/c", "{\"codexConfigDir\":\"" + home + "/.codex\"}", std::string(kOtherCodexDirText)},
      {std::nullopt, "{\"codexConfigDir\":\"\"}", home + "/.codex"},
      {std::nullopt, "{\"codexConfigDir\":5}", home + "/.codex"},
      {std::nullopt, "{\"codexConfigDir\":null}", home + "/.codex"},
      {"", "{\"codexConfigDir\":\"\"}", std::string(kNotAbsoluteText)},
      {std::nullopt, "", std::string(kDamagedJsonText)},
      {std::nullopt, "[]", std::string(kNotJsonObjectText)},
  };
  for (const auto& c : cases) {
    // Starts each case without a settings file; a case with settings writes its own.
    fs::remove_all(root() / ".cc-switch");
    if (c.settings) settings(*c.settings);
    auto r = detail::resolve_codex_home(root(), c.variable);
    EXPECT_EQ(r ? r->string() : r.error(), c.expected)
        << "variable=" << c.variable.value_or("<unset>") << " settings=" << c.settings.value_or("<none>");
  }
}

TEST_F(CodexHomeTest, ReadsTheEnvironment) {
  // The process's own CODEX_HOME is saved and put back at the end, because setenv changes it for
  // every later test in the process.
  const char* saved_value = std::getenv("CODEX_HOME");
  const std::optional<std::string> saved =
      saved_value ? std::optional<std::string>(saved_value) : std::nullopt;
  const std::string wanted = (root() / "from-env").string();
  ::setenv("CODEX_HOME", wanted.c_str(), 1);
  auto r = resolve_codex_home(root());
  ::unsetenv("CODEX_HOME");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->string(), wanted);
  // With the variable removed, resolution falls back to home/.codex.
  auto unset = resolve_codex_home(root());
  ASSERT_TRUE(unset) << unset.error();
  EXPECT_EQ(unset->string(), (root() / ".codex").string());
  EXPECT_FALSE(platform::files::environment_variable_set("CODEX_HOME"));
  // Set to an empty text is set, not unset.
  ::setenv("CODEX_HOME", "", 1);
  EXPECT_TRUE(platform::files::environment_variable_set("CODEX_HOME"));
  auto empty = resolve_codex_home(root());
  ::unsetenv("CODEX_HOME");
  // An empty value is taken as given and refused as not absolute, rather than replaced by the
  // default.
  EXPECT_EQ(outcome(empty), kNotAbsoluteText);
  if (saved) ::setenv("CODEX_HOME", saved->c_str(), 1);
}

// The home itself is a link, so even the default home/.codex is refused.
TEST_F(CodexHomeTest, HomeBelowALinkIsRefused) {
  fs::create_directory(root() / "real-home");
  fs::create_directory_symlink(root() / "real-home", root() / "home");
  auto r = detail::resolve_codex_home(root() / "home", std::nullopt);
  EXPECT_EQ(outcome(r), kLinkInPathText);
}

}  // namespace
}  // namespace qm::config_sync
