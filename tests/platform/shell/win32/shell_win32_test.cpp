// Starting a program through the Windows shell (ShellExecuteW "open"), as the update installer
// is started, and what the running process knows about itself.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/shell/shell.h"
#include "support/win32_test_support.h"

namespace qm::platform::shell {
namespace {

using namespace qm::win32_testing;

TEST(ShellWin32Test, OpenStartsTheProgramWithItsParameters) {
  TempDir dir;
  const fs::path program = dir.path() / "QM Agent-0.6.0-installer.exe";
  fs::copy_file(fake_powershell_exe(), program);
  const fs::path record = dir.path() / "record.txt";
  ScopedEnv env(L"QM_FAKE_RECORD", record.wstring());
  ASSERT_TRUE(system_shell().open(files::path_to_utf8(program), "/P /UPDATE /R /ARGS \"a b\" c"));
  std::optional<std::string> text = wait_for_file(record, std::chrono::seconds(30));
  ASSERT_TRUE(text.has_value());
  std::vector<std::string> lines = lines_of(*text);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
            (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "a b", "c"}));
}

TEST(ShellWin32Test, OpenReportsAProgramThatDoesNotExist) {
  TempDir dir;
  EXPECT_FALSE(system_shell().open(files::path_to_utf8(dir.path() / "absent.exe"), ""));
}

TEST(ShellWin32Test, CurrentExecutableIsThisTest) {
  std::optional<fs::path> exe = current_executable();
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(exe->filename(), "qm_shell_tests.exe");
  EXPECT_TRUE(fs::exists(*exe));
}

}  // namespace
}  // namespace qm::platform::shell
