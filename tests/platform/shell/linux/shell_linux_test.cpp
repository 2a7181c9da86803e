// Starting a program as the update installer is started, and what the running process knows
// about itself, on Linux.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/shell/shell.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace qm::platform::shell {
namespace {

namespace fs = std::filesystem;
using qm::testing::read_bytes;
using qm::testing::TempDir;
using qm::testing::write_bytes;

TEST(SystemShell, StartsAProgramDetachedWithItsArguments) {
  TempDir dir;
  fs::path script = dir.path() / "installer.sh";
  fs::path out = dir.path() / "args.txt";
  write_bytes(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + out.string() + ".part\"\nmv \"" +
                          out.string() + ".part\" \"" + out.string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  ASSERT_TRUE(system_shell().open(script.string(), R"(/P /UPDATE "two words")"));
  for (int i = 0; i < 500 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_bytes(out), "/P\n/UPDATE\ntwo words\n");
}

TEST(SystemShell, ReportsWhatCannotStart) {
  EXPECT_FALSE(system_shell().open("/nonexistent/installer.exe", "/P"));
  EXPECT_FALSE(system_shell().open("msiexec.exe", "/i x"));
  // A file that is not a program here (an NSIS installer's first bytes).
  TempDir dir;
  fs::path exe = dir.path() / "setup.exe";
  write_bytes(exe, "MZ\x90");
  fs::permissions(exe, fs::perms::owner_all);
  EXPECT_FALSE(system_shell().open(exe.string(), "/P"));
}

TEST(ProcessSelf, KnowsItsExecutableAndArguments) {
  auto exe = current_executable();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(fs::exists(*exe));
  auto args = current_process_arguments();
  for (const auto& a : args) EXPECT_NE(a, exe->string());
}

}  // namespace
}  // namespace qm::platform::shell
