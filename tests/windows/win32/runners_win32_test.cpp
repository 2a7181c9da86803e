// The PowerShell runner and hidden commands against real Windows processes: a temporary
// folder stands in for the Windows directory, with the fake PowerShell where PowerShell is
// looked for; it records the arguments it received through the real command-line quoting.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <chrono>

#include <gtest/gtest.h>

#include "platform/process/child_process.h"
#include "support/win32_test_support.h"
#include "windows/runners.h"

namespace qm::windows {
namespace {

using namespace qm::win32_testing;
using platform::process::ChildProcess;

class PowerShellRunnerWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path exe = root_.path() / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    fs::create_directories(exe.parent_path());
    fs::copy_file(fake_powershell_exe(), exe);
    // The fake finds its record path through QM_FAKE_RECORD, which run sets, and writes into this
    // file inside the temporary root.
    record_ = root_.path() / "record.txt";
  }

  // The arguments the fake received, without the trailing stdout/pid lines.
  std::vector<std::string> recorded_arguments() {
    std::vector<std::string> lines = lines_of(read_file(record_).value_or(""));
    // rfind(prefix, 0) == 0 is a prefix test. Only trailing stdout= and pid= lines are dropped, so
    // an argument that happens to start with either prefix still counts when it comes earlier.
    while (!lines.empty() && (lines.back().rfind("stdout=", 0) == 0 || lines.back().rfind("pid=", 0) == 0)) {
      lines.pop_back();
    }
    return lines;
  }
  // Returns the text after "key=" on the first matching line, or an empty string when no line
  // matches or the record file was never written.
  std::string recorded_value(const std::string& key) {
    for (const std::string& line : lines_of(read_file(record_).value_or(""))) {
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
  }

  // SystemRoot is pointed at the temporary root so the runner finds the fake, and QM_FAKE_RECORD
  // is set around the call.
  Result<bool> run(std::string_view script, PowerShellTiming timing = {}) {
    ScopedEnv root(L"SystemRoot", root_.path().wstring());
    ScopedEnv record(L"QM_FAKE_RECORD", record_.wstring());
    return run_powershell(script, timing);
  }

  TempDir root_;
  fs::path record_;
};

struct ExitCase {
  const char* script;
  std::optional<bool> value;
  std::string_view error;
};

TEST_F(PowerShellRunnerWin32Test, ExitCodesDecide) {
  const ExitCase cases[] = {
      {"exit 0", true, {}},
      {"exit 1", false, {}},
      {"exit 2", std::nullopt, kUnexpectedExitText},
      {"exit 259", std::nullopt, kUnexpectedExitText},
  };
  for (const ExitCase& c : cases) {
    // Each failure message is labelled with the script that produced it.
    SCOPED_TRACE(c.script);
    Result<bool> result = run(c.script);
    if (c.value) {
      // An ASSERT inside the loop ends the whole test at the first failing case.
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, *c.value);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST_F(PowerShellRunnerWin32Test, PowerShellGetsItsFiveArgumentsAndNullStandardHandles) {
  ASSERT_TRUE(run("exit 0").ok());
  EXPECT_EQ(recorded_arguments(),
            (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-Command", "exit 0"}));
  // The null device is a character device.
  EXPECT_EQ(recorded_value("stdout"), std::to_string(FILE_TYPE_CHAR));
}

TEST_F(PowerShellRunnerWin32Test, ScriptWithSpacesAndQuotesArrivesAsOneArgument) {
  // Embedded quotes, backslashes before a quote, a lone backslash, a tab, non-ASCII text and a
  // trailing space each need different handling when the command line is quoted.
  const std::string script =
      "exit 0 # it's \"quoted\" 'twice', a\\\\ trailing \\ and \\\" slash-quote, tab\there, 中文 ";
  ASSERT_TRUE(run(script).ok());
  const std::vector<std::string> args = recorded_arguments();
  ASSERT_EQ(args.size(), 5u);
  // The fifth argument must come back byte for byte, so any quoting mistake shows up here.
  EXPECT_EQ(args[4], script);
}

TEST_F(PowerShellRunnerWin32Test, MuchOutputDoesNotBlock) {
  // The fake writes a large amount of output for "flood". The run must still finish with exit 0
  // rather than stall on output nobody reads.
  Result<bool> result = run("flood");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(*result);
}

TEST_F(PowerShellRunnerWin32Test, DeadlineTerminatesTheProcess) {
  // Long enough for the stand-in to start and record its process id on a loaded machine under Wine.
  Result<bool> result = run("hang", {std::chrono::milliseconds(3000), std::chrono::milliseconds(50)});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kTimeoutText);
  // The fake records its process id before it starts hanging, so the test can check that process
  // afterwards.
  const std::string pid = recorded_value("pid");
  ASSERT_FALSE(pid.empty());
  // The process has ended by the time the runner returns.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(pid)));
  // OpenProcess failing also passes, since a process id that cannot be opened is taken as a
  // process that has already ended.
  if (process != nullptr) {
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
    CloseHandle(process);
  }
}

TEST_F(PowerShellRunnerWin32Test, MissingSystemRootStartsNothing) {
  ScopedEnv unset(L"SystemRoot", std::nullopt);
  ScopedEnv record(L"QM_FAKE_RECORD", record_.wstring());
  // run_powershell is called directly so SystemRoot stays unset, while QM_FAKE_RECORD is still set
  // so that any started fake would leave a record.
  Result<bool> result = run_powershell("exit 0");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kNoSystemRootText);
  // The absence of the record file shows that no process was started.
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(PowerShellRunnerWin32Test, SystemRootWithoutPowerShellCannotStart) {
  // The empty root holds no powershell.exe, so starting the process must fail.
  TempDir empty;
  ScopedEnv root(L"SystemRoot", empty.path().wstring());
  Result<bool> result = run_powershell("exit 0");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kPowerShellStartText);
}

TEST(HiddenCommandWin32Test, CarriesNoWindowFlagAndStartsDetachedFromConsole) {
  ProcessCommand command = hidden_command("C:\\x.exe");
  // The flags must equal CREATE_NO_WINDOW exactly, so no other creation flag is set.
  EXPECT_EQ(command.creation_flags, static_cast<std::uint32_t>(CREATE_NO_WINDOW));
  EXPECT_TRUE(command.arguments.empty());
}

TEST(ChildProcessWin32Test, ReleaseLeavesTheChildRunning) {
  TempDir dir;
  fs::path record = dir.path() / "record.txt";
  ScopedEnv env(L"QM_FAKE_RECORD", record.wstring());
  ProcessCommand command = hidden_command(platform::files::path_to_utf8(fake_powershell_exe()));
  // The fake is started directly, without run_powershell, so that ChildProcess can be tested on
  // its own.
  command.arguments = {"-Command", "hang"};
  std::optional<ChildProcess> child = ChildProcess::start(command);
  ASSERT_TRUE(child.has_value());
  // The record file appears only after the child has started, which makes it a readiness signal.
  std::optional<std::string> text = wait_for_file(record, std::chrono::seconds(20));
  ASSERT_TRUE(text.has_value());
  child->release();
  std::string pid;
  for (const std::string& line : lines_of(*text)) {
    if (line.rfind("pid=", 0) == 0) pid = line.substr(4);
  }
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(std::stoul(pid)));
  ASSERT_NE(process, nullptr);
  // A zero-timeout wait that returns WAIT_TIMEOUT means the child is still running after release.
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // The test ends the child itself and waits for it, so no process outlives the test.
  TerminateProcess(process, 1);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
}

}  // namespace
}  // namespace qm::windows
