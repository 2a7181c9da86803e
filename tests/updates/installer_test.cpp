/*
 * Tests the updater's installer path: how launch arguments are quoted, the exact command line for
 * each installer kind and mode, how a package is recognised by its first bytes, the ZIP entry-name
 * check, and install_update_package end to end against a recording shell and app. Each
 * InstallPackage test writes into its own TempDir, so counting the work folders shows whether a
 * run left anything behind. Success means one shell call, one cleanup and an exit code of 0
 * recorded through env_.exit_process. Failure must leave no shell call, no exit and no folder.
 */
#include <filesystem>

#include <gtest/gtest.h>
#include <zip.h>

#include "platform/shell/shell.h"
#include "support/temp_dir.h"
#include "test_doubles.h"
#include "test_signer.h"
#include "updates/installer_command.h"
#include "updates/package_install.h"

namespace qm::updates {
namespace {

namespace fs = std::filesystem;
using test::RecordingApp;
using test::RecordingShell;

struct EscapeCase {
  const char* arg;
  const char* escaped;
};
class LaunchArgEscape : public ::testing::TestWithParam<EscapeCase> {};
TEST_P(LaunchArgEscape, QuotesAsTheInstallerReadsIt) {
  EXPECT_EQ(detail::escape_launch_argument(GetParam().arg), GetParam().escaped) << GetParam().arg;
}
// An argument without a space stays bare, and one with a space is wrapped in doubled quotes. An
// inner quote becomes four quotes. For a leading dash option with =, only the value after the
// first = is quoted, while x=a b, with no dash, is quoted whole. The empty argument becomes four
// quotes. A byte that is not valid UTF-8 is replaced by a fixed three-byte sequence, and the space
// rule still applies afterwards.
INSTANTIATE_TEST_SUITE_P(Table, LaunchArgEscape,
                         ::testing::Values(EscapeCase{"", R"("""")"}, EscapeCase{"--flag", "--flag"},
                                           EscapeCase{"a b", R"(""a b"")"},
                                           EscapeCase{R"(say "hi")", R"(""say """"hi"""""")"},
                                           EscapeCase{"--name=a b", R"(--name=""a b"")"},
                                           EscapeCase{"-x=1=2 3", R"(-x=""1=2 3"")"},
                                           EscapeCase{"x=a b", R"(""x=a b"")"},
                                           EscapeCase{"\xff", "\xEF\xBF\xBD"},
                                           EscapeCase{"\xE4\xBD b", "\"\"\xEF\xBF\xBD b\"\""}));

struct CommandCase {
  const char* name;
  InstallerKind kind;
  InstallMode mode;
  std::vector<std::string> args;
  std::optional<std::string> system_root;
  InstallerCommand expected;
};
class InstallerCommandLine : public ::testing::TestWithParam<CommandCase> {};
// Every case uses the same installer path; kExe below repeats it so the expected commands can
// embed it.
TEST_P(InstallerCommandLine, IsBuiltExactly) {
  const auto& c = GetParam();
  EXPECT_EQ(build_installer_command(c.kind, R"(C:\Temp\QM-0.6.0-updater-abc\QM-0.6.0-installer.exe)", c.mode,
                                    c.args, c.system_root),
            c.expected)
      << c.name;
}
const std::string kExe = R"(C:\Temp\QM-0.6.0-updater-abc\QM-0.6.0-installer.exe)";
// NSIS runs the installer itself. Passive adds /P and /R, quiet adds /S and /R, and basic UI gives
// only /UPDATE; the raw arguments follow /ARGS, joined by spaces and left unquoted, with no
// trailing space when there are none. MSI goes through msiexec, found under system_root\System32
// only when the root is given and is valid text, otherwise called by its bare name. The mode picks
// /passive, /quiet or /qb+, and the launch-escaped arguments are joined into one LAUNCHAPPARGS
// value wrapped in a single pair of quotes.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallerCommandLine,
    ::testing::Values(
        CommandCase{"nsis_passive",
                    InstallerKind::kNsis,
                    InstallMode::kPassive,
                    {"--minimized", "a b"},
                    std::nullopt,
                    {kExe, "/P /UPDATE /R /ARGS --minimized a b"}},
        CommandCase{"nsis_passive_no_args",
                    InstallerKind::kNsis,
                    InstallMode::kPassive,
                    {},
                    std::nullopt,
                    {kExe, "/P /UPDATE /R /ARGS"}},
        CommandCase{"nsis_quiet",
                    InstallerKind::kNsis,
                    InstallMode::kQuiet,
                    {"x"},
                    std::nullopt,
                    {kExe, "/S /UPDATE /R /ARGS x"}},
        CommandCase{"nsis_basic",
                    InstallerKind::kNsis,
                    InstallMode::kBasicUi,
                    {"x"},
                    std::nullopt,
                    {kExe, "/UPDATE /ARGS x"}},
        CommandCase{"msi_passive",
                    InstallerKind::kMsi,
                    InstallMode::kPassive,
                    {"--a", "b c", ""},
                    std::string(R"(C:\Windows)"),
                    {R"(C:\Windows\System32\msiexec.exe)",
                     "/i \"" + kExe +
                         R"(" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--a ""b c"" """"")"}},
        CommandCase{"msi_no_root",
                    InstallerKind::kMsi,
                    InstallMode::kPassive,
                    {},
                    std::nullopt,
                    {"msiexec.exe",
                     "/i \"" + kExe + R"(" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"}},
        CommandCase{"msi_root_not_text",
                    InstallerKind::kMsi,
                    InstallMode::kQuiet,
                    {},
                    std::string("C:\\\xff"),
                    {"msiexec.exe",
                     "/i \"" + kExe + R"(" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"}},
        CommandCase{"msi_basic",
                    InstallerKind::kMsi,
                    InstallMode::kBasicUi,
                    {},
                    std::string("D:\\Win"),
                    {R"(D:\Win\System32\msiexec.exe)",
                     "/i \"" + kExe + R"(" /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"}}));

struct KindCase {
  std::string bytes;
  std::optional<PackageKind> kind;
};
class PackageKinds : public ::testing::TestWithParam<KindCase> {};
TEST_P(PackageKinds, AreRecognisedByTheirFirstBytes) {
  EXPECT_EQ(detect_package_kind(GetParam().bytes), GetParam().kind);
}
// A zip marker still counts after leading bytes, as in PK00 followed by the four-byte header, but
// a marker cut short does not. MZ alone marks NSIS. The full eight-byte sequence marks MSI, while
// its first seven bytes do not. Shorter, empty or unrecognised input gives no kind.
INSTANTIATE_TEST_SUITE_P(
    Table, PackageKinds,
    ::testing::Values(KindCase{std::string("PK\x03\x04rest", 8), PackageKind::kZip},
                      KindCase{std::string("PK\x05\x06", 4), PackageKind::kZip},
                      KindCase{std::string("PK\x07\x08", 4), PackageKind::kZip},
                      KindCase{std::string("PK00PK\x03\x04", 8), PackageKind::kZip},
                      KindCase{std::string("PK00PK\x03", 7), std::nullopt},
                      KindCase{std::string("PK\x03", 3), std::nullopt}, KindCase{"MZ", PackageKind::kNsis},
                      KindCase{std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), PackageKind::kMsi},
                      KindCase{std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
                      KindCase{"M", std::nullopt}, KindCase{"", std::nullopt},
                      KindCase{"#!/bin/sh\n", std::nullopt}));

// Accepted names are relative, including directory entries with a trailing slash, and a double dot
// inside a name is fine. Rejected names are empty names, absolute or drive paths, any . or ..
// component, empty components, and .. reached through backslashes.
TEST(ZipEntryNames, StayInsideTheFolder) {
  for (const char* ok : {"setup.exe", "dir/", "dir/setup.msi", "a..b.exe"})
    EXPECT_TRUE(is_safe_entry_name(ok)) << ok;
  for (const char* bad :
       {"", "/etc/passwd", "../x.exe", "a/../../x", "a/./b", "a//b", "C:/x.exe", "a\\..\\x.exe", ".."})
    EXPECT_FALSE(is_safe_entry_name(bad)) << bad;
}

// Builds a ZIP archive in memory from (name, content) pairs.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // libzip writes to a file, so the archive is built inside a TempDir and read back, and the
  // folder goes away when the function returns.
  qm::testing::TempDir folder;
  const std::string path = (folder.path() / "package.zip").string();
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, content] : entries) {
    // A trailing slash makes a directory entry, which has no content.
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // With freep 0 the source borrows content's buffer, which stays alive until zip_close writes
    // the archive.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  }
  zip_close(z);
  return test::read_file(path);
}

class InstallPackage : public ::testing::Test {
 protected:
  // Two process arguments, one of them with a space, show how arguments reach the installer's
  // command line. exit_process only records the code, so the test process keeps running.
  void SetUp() override {
    env_.shell = &shell_;
    env_.process_arguments = {"--from-test", "two words"};
    env_.temp_dir = temp_.path();
    env_.exit_process = [this](int code) { exit_codes_.push_back(code); };
    settings_.app_name = "Quillmote AI Assistant";
    update_.version = "0.6.0";
  }

  // A death test's child ends without running a destructor: it removes its folder itself.
  void remove_folder() {
    std::error_code ignored;
    fs::remove_all(temp_.path(), ignored);
  }

  // Each run makes one work folder directly under the TempDir, so the entries here show whether
  // that folder was kept or removed.
  std::vector<fs::path> work_folders() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(temp_.path())) out.push_back(e.path());
    return out;
  }

  qm::testing::TempDir temp_;
  RecordingShell shell_;
  RecordingApp app_;
  PackageInstallDeps env_;
  UpdaterSettings settings_;
  AvailableUpdate update_;
  std::vector<int> exit_codes_;
};

TEST_F(InstallPackage, StartsAnNsisInstallerAndEndsWithZero) {
  const std::string package = "MZ installer bytes";
  ASSERT_TRUE(install_update_package(update_, package, settings_, app_, env_));
  auto folders = work_folders();
  ASSERT_EQ(folders.size(), 1u);
  std::string folder_name = folders[0].filename().string();
  // The folder name starts with the app name, the version and -updater-, and has more after that
  // prefix.
  EXPECT_EQ(folder_name.rfind("Quillmote AI Assistant-0.6.0-updater-", 0), 0u) << folder_name;
  EXPECT_GT(folder_name.size(), std::string("Quillmote AI Assistant-0.6.0-updater-").size());
  fs::path installer = folders[0] / "Quillmote AI Assistant-0.6.0-installer.exe";
  EXPECT_EQ(test::read_file(installer), package);
  // The work folder grants nothing to group or others.
  EXPECT_EQ(fs::status(folders[0]).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);

  ASSERT_EQ(shell_.calls.size(), 1u);
  EXPECT_EQ(shell_.calls[0].first, installer.string());
  // NSIS gets the process arguments unquoted, joined by spaces, after /ARGS.
  EXPECT_EQ(shell_.calls[0].second, "/P /UPDATE /R /ARGS --from-test two words");
  EXPECT_EQ(app_.cleanups(), 1);
  EXPECT_EQ(exit_codes_, std::vector<int>{0});
}

TEST_F(InstallPackage, StartsAWindowsInstallerPackageThroughMsiexec) {
  env_.system_root = "C:\\Windows";
  const std::string package = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi";
  ASSERT_TRUE(install_update_package(update_, package, settings_, app_, env_));
  auto folders = work_folders();
  ASSERT_EQ(folders.size(), 1u);
  fs::path installer = folders[0] / "Quillmote AI Assistant-0.6.0-installer.msi";
  EXPECT_EQ(test::read_file(installer), package);
  ASSERT_EQ(shell_.calls.size(), 1u);
  EXPECT_EQ(shell_.calls[0].first, "C:\\Windows\\System32\\msiexec.exe");
  // Unlike NSIS, the argument with a space arrives quoted inside LAUNCHAPPARGS.
  EXPECT_EQ(shell_.calls[0].second, "/i \"" + installer.string() +
                                        "\" /passive /promptrestart AUTOLAUNCHAPP=True "
                                        "LAUNCHAPPARGS=\"--from-test \"\"two words\"\"\"");
}

TEST_F(InstallPackage, TakesTheInstallerOutOfAZipArchive) {
  // Only app-setup.exe, at the top level, is chosen; neither the nested installer nor Setup.EXE is
  // started.
  std::string zip = make_zip({{"readme.txt", "hello"},
                              {"sub/", ""},
                              {"sub/nested.exe", "MZ nested"},
                              {"Setup.EXE", "wrong case"},
                              {"app-setup.exe", "MZ top"}});
  ASSERT_EQ(detect_package_kind(zip), PackageKind::kZip);
  ASSERT_TRUE(install_update_package(update_, zip, settings_, app_, env_));
  auto folders = work_folders();
  ASSERT_EQ(folders.size(), 1u);
  // The whole archive is still extracted with its folder structure, including entries that are not
  // run.
  EXPECT_EQ(test::read_file(folders[0] / "sub/nested.exe"), "MZ nested");
  ASSERT_EQ(shell_.calls.size(), 1u);
  EXPECT_EQ(shell_.calls[0].first, (folders[0] / "app-setup.exe").string());
  EXPECT_EQ(exit_codes_, std::vector<int>{0});
}

struct FailCase {
  const char* name;
  std::string package;
};
class InstallPackageFails : public InstallPackage, public ::testing::WithParamInterface<FailCase> {};
// Each failure is decided before the shell is called and removes the work folder; the traversal
// cases must also leave nothing outside it.
TEST_P(InstallPackageFails, StartsNothingAndLeavesNoFolder) {
  EXPECT_FALSE(install_update_package(update_, GetParam().package, settings_, app_, env_)) << GetParam().name;
  EXPECT_TRUE(shell_.calls.empty());
  EXPECT_TRUE(exit_codes_.empty());
  EXPECT_TRUE(work_folders().empty());
  EXPECT_FALSE(fs::exists("/tmp/qm-escaped.exe"));
}
// zip_without_installer has its only .exe inside a subfolder, so a nested installer does not
// count. zip_broken has a zip header but no archive behind it. make_zip runs while the table is
// built, before any test runs.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallPackageFails,
    ::testing::Values(FailCase{"unknown_kind", "#!/bin/sh\necho hi\n"}, FailCase{"empty", ""},
                      FailCase{"zip_without_installer", make_zip({{"readme.txt", "x"}, {"sub/x.exe", "MZ"}})},
                      FailCase{"zip_path_traversal",
                               make_zip({{"../../../../../../tmp/qm-escaped.exe", "MZ"}})},
                      FailCase{"zip_absolute_path", make_zip({{"/tmp/qm-escaped.exe", "MZ"}})},
                      FailCase{"zip_broken", std::string("PK\x03\x04 not really a zip", 22)}),
    [](const auto& info) { return std::string(info.param.name); });

// The shell is called once and fails after the app was already cleaned up; no exit is requested,
// and the work folder is still removed.
TEST_F(InstallPackage, AShellThatCannotStartItFailsAfterTheCleanUp) {
  RecordingShell refusing(false);
  env_.shell = &refusing;
  EXPECT_FALSE(install_update_package(update_, "MZ", settings_, app_, env_));
  EXPECT_EQ(refusing.calls.size(), 1u);
  EXPECT_EQ(app_.cleanups(), 1);
  EXPECT_TRUE(exit_codes_.empty());
  EXPECT_TRUE(work_folders().empty());
}

TEST_F(InstallPackage, AWindowsInstallerCannotRunHere) {
  // The real shell: there is no msiexec.exe on this system.
  env_.shell = &platform::shell::system_shell();
  const std::string package = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  // A launch failure makes the call return false instead of ending the process.
  EXPECT_FALSE(install_update_package(update_, package, settings_, app_, env_));
  EXPECT_TRUE(exit_codes_.empty());
}

using InstallPackageDeathTest = InstallPackage;
TEST_F(InstallPackageDeathTest, TheProcessEndsWithZeroOnceTheInstallerStarted) {
  // The threadsafe style runs the test binary again for the child, so the child does not depend on
  // threads the parent has.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // exit_process_now ends the child with the installer's code, so on success
  // install_update_package never returns.
  env_.exit_process = [this](int code) {
    remove_folder();
    platform::shell::exit_process_now(code);
  };
  // If the call returns, the child prints the result and exits with 3, which fails the
  // expectation; only ending inside exit_process with 0 passes.
  EXPECT_EXIT(
      {
        bool returned = install_update_package(update_, "MZ", settings_, app_, env_);
        std::fprintf(stderr, "returned %d\n", returned);
        remove_folder();
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qm::updates
