// The PowerShell runner against real child processes: a temporary folder stands in
// for the Windows directory, with a shell script where PowerShell is looked for.
// The stand-in records its arguments and runs the script text as shell code.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/manual_clock.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "windows/runners.h"

namespace qm::windows {
namespace {

namespace fs = std::filesystem;
using qm::testing::ScopedEnv;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which the
// grandchild check treats as a process already gone.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PowerShellRunnerTest : public ::testing::Test {
 protected:
  // Places the stand-in at the PowerShell path below the temporary Windows directory.
  void install_powershell() {
    // The runner finds PowerShell at this path below SystemRoot, as the tests with SystemRoot
    // unset or without the file show.
    fs::path exe = root_ / "System32/WindowsPowerShell/v1.0/powershell.exe";
    fs::create_directories(exe.parent_path());
    std::ofstream out(exe);
    // Every argument is written followed by a NUL byte so arguments with spaces or quotes stay
    // separable; shift 4 drops the four flags so $1 is the script, and exec runs it in the same
    // process, making the script's $$ the process the runner started.
    out << "#!/bin/sh\n"
        << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" << args_file_.string() << "'\n"
        << "shift 4\n"
        << "exec /bin/sh -c \"$1\"\n";
    out.close();
    // Replaces all permission bits with owner read, write and execute so the file can be started;
    // PowerShellNotExecutable later narrows it to read only.
    fs::permissions(exe, fs::perms::owner_all);
  }

  std::vector<std::string> recorded_arguments() {
    std::vector<std::string> out;
    std::string all = read_file(args_file_);
    std::size_t start = 0;
    // Splits on NUL; since each argument ends with one, no empty trailing piece is produced.
    for (std::size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1) {
      out.push_back(all.substr(start, end - start));
    }
    return out;
  }

  qm::testing::TempDir temp_;
  // Declared after temp_ because members initialise in declaration order, so the temporary
  // directory exists before its path is taken.
  fs::path root_ = temp_.path();
  fs::path args_file_ = root_ / "arguments";
  // A 5 s deadline with 20 ms between status queries keeps ordinary tests quick; the timeout tests
  // pass their own timing.
  PowerShellTiming quick_{std::chrono::milliseconds(5'000), std::chrono::milliseconds(20)};
};

struct ExitCase {
  const char* name;
  const char* script;
  std::optional<bool> answer;  // none: the error text below
  const char* error;
};

class PowerShellExitTest : public PowerShellRunnerTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(PowerShellExitTest, ExitCodeDecides) {
  install_powershell();
  ScopedEnv root("SystemRoot", root_.string());
  const ExitCase& c = GetParam();
  // The table expects exit code 0 as true, 1 as false, and any other code or death by signal as
  // the generic error.
  Result<bool> result = run_powershell(c.script, quick_);
  if (c.answer) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), *c.answer);
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
}

// The rows with a short sleep check that the answer waits for the script's end rather than taking
// the first status query.
const ExitCase kExitCases[] = {
    {"ExitZero", "exit 0", true, ""},
    {"ExitOne", "exit 1", false, ""},
    {"ExitTwo", "exit 2", std::nullopt, "无法检测 Windows 应用状态，请稍后重试。"},
    {"ExitTwoHundredFiftyFive", "exit 255", std::nullopt, "无法检测 Windows 应用状态，请稍后重试。"},
    {"KilledBySignal", "kill -TERM $$", std::nullopt, "无法检测 Windows 应用状态，请稍后重试。"},
    {"ExitZeroAfterAWhile", "sleep 0.2; exit 0", true, ""},
    {"ExitOneAfterAWhile", "sleep 0.2; exit 1", false, ""},
};

INSTANTIATE_TEST_SUITE_P(Scripts, PowerShellExitTest, ::testing::ValuesIn(kExitCases),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

TEST_F(PowerShellRunnerTest, ArgumentsArriveInOrderWithTheScriptAsOne) {
  install_powershell();
  ScopedEnv root("SystemRoot", root_.string());
  // After exit 0 the rest is a shell comment, so its quotes, backslash, dollar and backtick only
  // test that the script arrives as one argument, unchanged.
  const std::string script = "exit 0 # Get-Process 'Codex' -ErrorAction 'SilentlyContinue' \"x\" \\ $a `b";
  Result<bool> result = run_powershell(script, quick_);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result.value());
  std::vector<std::string> expected = {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command", script};
  EXPECT_EQ(recorded_arguments(), expected);
}

TEST_F(PowerShellRunnerTest, StandardStreamsAreTheNullDevice) {
  install_powershell();
  ScopedEnv root("SystemRoot", root_.string());
  // Through Linux /proc, checks that descriptors 0 to 2 point at /dev/null and that descriptor 3
  // is not open; exit 1 or 2 turns a failure into false or an error.
  Result<bool> result = run_powershell(
      "for fd in 0 1 2; do [ \"$(readlink /proc/$$/fd/$fd)\" = /dev/null ] || exit 1; done; "
      "[ ! -e /proc/$$/fd/3 ] || exit 2; exit 0",
      quick_);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result.value());
}

TEST_F(PowerShellRunnerTest, MuchOutputDoesNotBlock) {
  install_powershell();
  ScopedEnv root("SystemRoot", root_.string());
  // 16 MB of output and a cat on stdin: with the streams on /dev/null nothing fills a pipe and cat
  // sees end of input at once, so the script reaches exit 1 and the answer is false rather than a
  // timeout.
  Result<bool> result =
      run_powershell("head -c 8000000 /dev/zero; head -c 8000000 /dev/zero >&2; cat; exit 1", quick_);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(result.value());
}

TEST_F(PowerShellRunnerTest, ScriptPastTheDeadlineIsKilledAndReaped) {
  install_powershell();
  ScopedEnv root("SystemRoot", root_.string());
  fs::path pid_file = root_ / "pid";
  fs::path child_pid_file = root_ / "child-pid";
  // The script starts a child of its own, which must end with it.
  std::string script = "sleep 60 & echo $! > '" + child_pid_file.string() + "'; echo $$ > '" +
                       pid_file.string() + "'; while :; do sleep 1; done";
  // An 800 ms deadline with a query every 50 ms; the endless loop makes the deadline, not the
  // script, end the run.
  Result<bool> result =
      run_powershell(script, {std::chrono::milliseconds(800), std::chrono::milliseconds(50)});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Windows 安装或检测超时，请稍后重试。");

  pid_t pid = std::stoi(read_file(pid_file));
  // Reaped: not even a zombie is left, so the id is gone and no longer our child.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  // The grandchild was killed with the group; init reaps it shortly after.
  pid_t grandchild = std::stoi(read_file(child_pid_file));
  // Waits up to 200 × 10 ms = 2 s; the grandchild counts as gone once its /proc entry vanishes or
  // its stat line, laid out as pid (name) state, shows state Z.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    std::string stat = read_file("/proc/" + std::to_string(grandchild) + "/stat");
    gone = stat.empty() || stat.find(") Z") != std::string::npos;
    if (!gone) usleep(10'000);
  }
  EXPECT_TRUE(gone);
}

TEST_F(PowerShellRunnerTest, TwentySecondDeadlineAskedEveryQuarterSecond) {
  install_powershell();
  ScopedEnv root("SystemRoot", root_.string());
  // The manual clock records each pause instead of sleeping, so the 20 s default deadline passes
  // without real waiting.
  test::ManualClock manual;
  PowerShellTiming timing;
  timing.clock = manual.clock();
  Result<bool> result = run_powershell("while :; do sleep 1; done", timing);
  ASSERT_FALSE(result.ok());
  // 80 pauses of 250 ms add up to exactly the 20 s deadline.
  EXPECT_EQ(result.error(), "Windows 安装或检测超时，请稍后重试。");
  // The first query at once, then one every 250 ms until 20 s have passed.
  EXPECT_EQ(manual.pauses, std::vector<std::chrono::milliseconds>(80, std::chrono::milliseconds(250)));
}

TEST_F(PowerShellRunnerTest, SystemRootUnsetStartsNothing) {
  install_powershell();
  ScopedEnv root("SystemRoot", std::nullopt);
  Result<bool> result = run_powershell("exit 0", quick_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "无法定位 Windows 系统目录。");
  EXPECT_FALSE(fs::exists(args_file_));
}

TEST_F(PowerShellRunnerTest, SystemRootNotUtf8IsUnreadable) {
  ScopedEnv root("SystemRoot", std::string("/tmp/\xFF"));
  Result<bool> result = run_powershell("exit 0", quick_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "无法定位 Windows 系统目录。");
}

TEST_F(PowerShellRunnerTest, SystemRootWithoutPowerShell) {
  ScopedEnv root("SystemRoot", root_.string());
  Result<bool> result = run_powershell("exit 0", quick_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "无法运行 Windows 安装或检测组件，请检查系统环境。");
}

TEST_F(PowerShellRunnerTest, PowerShellNotExecutable) {
  install_powershell();
  // Read-only leaves the file present but not executable, which gives the same message as a
  // missing file.
  fs::permissions(root_ / "System32/WindowsPowerShell/v1.0/powershell.exe", fs::perms::owner_read);
  ScopedEnv root("SystemRoot", root_.string());
  Result<bool> result = run_powershell("exit 0", quick_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "无法运行 Windows 安装或检测组件，请检查系统环境。");
}

TEST_F(PowerShellRunnerTest, RootWithTrailingSlashIsJoinedOnce) {
  install_powershell();
  ScopedEnv root("SystemRoot", root_.string() + "/");
  Result<bool> result = run_powershell("exit 0", quick_);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result.value());
}

TEST_F(PowerShellRunnerTest, ScriptWithNulCannotBeStarted) {
  install_powershell();
  ScopedEnv root("SystemRoot", root_.string());
  // The explicit length 13 keeps the NUL and the text after it; the expected result is the start
  // error, not the true that a cut-off exit 0 would give.
  Result<bool> result = run_powershell(std::string("exit 0\0exit 1", 13), quick_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "无法运行 Windows 安装或检测组件，请检查系统环境。");
}

TEST_F(PowerShellRunnerTest, EmptySystemRootIsUsedAsIs) {
  install_powershell();
  // An empty SystemRoot is not treated as unset: the program path becomes relative, so the current
  // directory is moved to root_ and restored before any assertion can return early.
  ScopedEnv root("SystemRoot", std::string());
  fs::path old = fs::current_path();
  fs::current_path(root_);
  Result<bool> result = run_powershell("exit 1", quick_);
  fs::current_path(old);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(result.value());
}

TEST_F(PowerShellRunnerTest, FailedStatusQuery) {
  install_powershell();
  ScopedEnv root("SystemRoot", root_.string());
  // With SIGCHLD ignored the system collects ended children itself, so asking
  // about the child after its end fails.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  // The old action is put back before the assertions, so a failing check cannot leave SIGCHLD
  // ignored for later tests.
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  Result<bool> result = run_powershell("exit 0", quick_);
  sigaction(SIGCHLD, &old, nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Windows 组件状态检测失败。");
}

TEST(HiddenCommandTest, NoWindowAndNoArguments) {
  ProcessCommand command = hidden_command("C:/Windows/explorer.exe");
  EXPECT_EQ(command.program, "C:/Windows/explorer.exe");
  EXPECT_TRUE(command.arguments.empty());
  EXPECT_EQ(command.creation_flags, 0x08000000u);
}

}  // namespace
}  // namespace qm::windows
