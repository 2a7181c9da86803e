// The frame's restart: the program is started again through the process service, with this
// process's arguments, and is left to run on by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/frame/start_again.h"
#include "platform/shell/shell.h"
#include "support/temp_dir.h"

namespace qm::platform::frame {
namespace {

namespace fs = std::filesystem;

// The file's text once the writer has renamed it into place; empty when it never appears.
std::string wait_for_file(const fs::path& path) {
  for (int i = 0; i < 1000 && !fs::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StartProgramAgain, StartsTheProgramWithThisProcesssArguments) {
  qm::testing::TempDir dir;
  const fs::path out = dir.path() / "arguments";
  const fs::path program = dir.path() / "program";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out.string()
           << ".part' && mv '" << out.string() << ".part' '" << out.string() << "'\n";
  }
  fs::permissions(program, fs::perms::owner_all, fs::perm_options::replace);

  ASSERT_TRUE(start_program_again(program.string()));
  std::string expected;
  for (const std::string& argument : shell::current_process_arguments()) expected += argument + "\n";
  EXPECT_EQ(wait_for_file(out), expected);
}

TEST(StartProgramAgain, ReportsWhatCannotStart) {
  qm::testing::TempDir dir;
  EXPECT_FALSE(start_program_again(""));
  EXPECT_FALSE(start_program_again((dir.path() / "absent").string()));
}

}  // namespace
}  // namespace qm::platform::frame
