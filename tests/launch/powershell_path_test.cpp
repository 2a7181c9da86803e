// The launch's checks and the opening of Codex through the real runner and process start: a
// temporary folder stands in for the Windows directory, holding a test program where
// PowerShell and Explorer are looked for. It answers the scripts by their text and records
// every call (see fake_windows_tool.cpp).
#if defined(_WIN32)
// windows.h comes first: the other system headers build on it.
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launch/codex_opener.h"
#include "launch/launch_deps.h"
#include "launch/running_checks.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qm::launch {
namespace {

namespace fs = std::filesystem;
using qm::testing::ScopedEnv;

// The test program is built beside this test executable.
fs::path fake_windows_tool() {
#if defined(_WIN32)
  wchar_t own[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, own, MAX_PATH);
  return fs::path(std::wstring(own, n)).parent_path() / "qm_fake_windows_tool.exe";
#else
  return fs::read_symlink("/proc/self/exe").parent_path() / "qm_fake_windows_tool";
#endif
}

class RealRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "state");
    fs::path powershell = root_ / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    fs::create_directories(powershell.parent_path());
    fs::copy_file(fake_windows_tool(), powershell);
    fs::copy_file(fake_windows_tool(), root_ / "explorer.exe");
    system_root_.emplace("SystemRoot", root_.native());
    state_.emplace("QM_FAKE_WINDOWS_STATE", (root_ / "state").native());
  }
  void answers(const std::string& check, const std::string& codes) {
    std::ofstream(root_ / "state" / (check + ".answers"), std::ios::binary) << codes;
  }
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    // No log yet: nothing was called.
    std::string text = qm::testing::read_bytes(root_ / "state" / "calls.log").value_or("");
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  // The program's own runner and process start; no fake in between. The settings services
  // stay empty: nothing here takes the lock or reads the key.
  LaunchDeps deps_ = LaunchDeps::system(settings::SettingsServices{});
  qm::testing::TempDir temp_;
  const fs::path root_ = temp_.path();
  // Given back before the folder is removed.
  std::optional<ScopedEnv> system_root_;
  std::optional<ScopedEnv> state_;
};

TEST_F(RealRunner, EachScriptReachesPowerShellAsWrittenAndItsAnswerComesBack) {
  struct Case {
    std::string_view script;
    const char* check;
  };
  const Case cases[] = {{kCodexRunningScript, "codex-running"},
                        {kCodexWindowScript, "codex-window"},
                        {kCcSwitchRunningScript, "cc-switch-running"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check);
    answers(c.check, "0\n1\n2\n");
    Result<bool> found = deps_.run_powershell(c.script);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_TRUE(*found);
    Result<bool> not_found = deps_.run_powershell(c.script);
    ASSERT_TRUE(not_found.ok()) << not_found.error();
    EXPECT_FALSE(*not_found);
    Result<bool> failed = deps_.run_powershell(c.script);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "无法检测 Windows 应用状态，请稍后重试。");
  }
  const std::vector<std::string> expected = {
      "powershell codex-running",     "powershell codex-running",     "powershell codex-running",
      "powershell codex-window",      "powershell codex-window",      "powershell codex-window",
      "powershell cc-switch-running", "powershell cc-switch-running", "powershell cc-switch-running"};
  EXPECT_EQ(calls(), expected);
}

TEST_F(RealRunner, CcSwitchCheck) {
  answers("cc-switch-running", "0\n1\n");
  Result<void> running = detail::ensure_cc_switch_closed(deps_.run_powershell);
  ASSERT_FALSE(running.ok());
  EXPECT_EQ(running.error(), "请先退出 CC Switch（包括托盘），再应用或同步 QM 配置。");
  EXPECT_TRUE(detail::ensure_cc_switch_closed(deps_.run_powershell).ok());
}

TEST_F(RealRunner, OpeningCodexStartsExplorerWithItsOneArgumentThenWaitsForTwoSightings) {
  answers("codex-window", "1\n0\n1\n0\n0\n");
  Result<void> opened = open_codex_app(deps_);
  ASSERT_TRUE(opened.ok()) << opened.error();
  // Explorer is not waited for: its record may come after the first checks.
  std::vector<std::string> recorded = calls();
  const auto explorer = std::find(recorded.begin(), recorded.end(),
                                  "explorer shell:AppsFolder\\OpenAI.Codex_2p2nqsd0c76g0!App");
  for (int i = 0; i < 200 && explorer == recorded.end(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    recorded = calls();
  }
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(),
                       "explorer shell:AppsFolder\\OpenAI.Codex_2p2nqsd0c76g0!App"),
            1);
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "powershell codex-window"), 5);
  EXPECT_EQ(recorded.size(), 6u);
}

TEST_F(RealRunner, WithoutExplorerNothingIsChecked) {
  fs::remove(root_ / "explorer.exe");
  Result<void> opened = open_codex_app(deps_);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "无法打开 Codex 桌面版，请检查安装是否完整。");
  EXPECT_TRUE(calls().empty());
}

TEST_F(RealRunner, WithoutSystemRootNothingStarts) {
  ScopedEnv unset("SystemRoot", std::nullopt);
  Result<void> opened = open_codex_app(deps_);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "无法定位 Windows 目录。");
  Result<bool> checked = deps_.run_powershell(kCodexRunningScript);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), "无法定位 Windows 系统目录。");
  EXPECT_TRUE(calls().empty());
}

#if !defined(_WIN32)
// Explorer's folder is taken as the system holds it; the runner, which needs the directory as
// text, refuses the same value.
TEST_F(RealRunner, WindowsDirectoryThatIsNotTextStillOpensCodex) {
  const fs::path odd = root_ /
                       "Win\xFF"
                       "dows";
  fs::create_directories(odd);
  fs::copy_file(fake_windows_tool(), odd / "explorer.exe");
  ScopedEnv system_root("SystemRoot", odd.native());
  Result<void> opened = open_codex_app(deps_);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "无法定位 Windows 系统目录。");
  std::vector<std::string> recorded = calls();
  for (int i = 0; i < 200 && recorded.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    recorded = calls();
  }
  EXPECT_EQ(recorded, std::vector<std::string>{"explorer shell:AppsFolder\\OpenAI.Codex_2p2nqsd0c76g0!App"});
}
#endif

}  // namespace
}  // namespace qm::launch
