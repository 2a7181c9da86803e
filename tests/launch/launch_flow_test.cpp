// The launch flow as a table over a scripted world: each failure gives its text at its step
// and nothing after it happens; a success runs every step in order.
#include "launch/launch_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include "launch/codex_opener.h"
#include "launch/fake_world.h"
#include "settings/key_store.h"
#include "support/recording_app_handle.h"

namespace qm::launch {
namespace {

using testing::CheckAnswer;
using testing::FakeWorld;
using testing::kKey;

// Progress entries as the fake logs them: "emit:" followed by the message, the same message that
// must reach the app handle as an event.
const std::string kCheckingEntry = "emit:正在检查启动环境…";
const std::string kConfiguringEntry = "emit:正在配置 Codex 与 CC Switch…";
const std::string kOpeningEntry = "emit:正在打开 Codex 桌面版…";

// Every call of a successful launch with the world's defaults, in order.
std::vector<std::string> success_log(const std::string& policy = "no policy") {
  // Two rounds of running checks bracket the installation, and the opener's sequence ends the
  // list. With the default window answers, the wait stops at its second positive check, half a
  // second after the first.
  return {"load_key",
          "home",
          "key_check",
          std::string("refresh:") + kKey,
          kCheckingEntry,
          "ps:codex-running",
          "ps:cc-switch-running",
          "install",
          "ps:codex-running",
          "ps:cc-switch-running",
          "resolve:/home/user",
          kConfiguringEntry,
          std::string("cached_policy:") + kKey,
          std::string("apply:/home/user|/home/user/.codex|") + kKey + "|" + policy,
          kOpeningEntry,
          "windows_directory",
          "start:" + testing::explorer_in("/windows"),
          "clock",
          "ps:codex-window",
          "clock",
          "pause:500",
          "ps:codex-window"};
}

// The success log up to and including the `occurrence`-th entry equal to `last`.
std::vector<std::string> until(const std::string& last, int occurrence = 1) {
  std::vector<std::string> all = success_log();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // occurrence counts down at each match, so until("ps:codex-running", 2) stops at the second
    // running check, index 8, which comes after "install".
    if (all[i] == last && --occurrence == 0) return {all.begin(), all.begin() + i + 1};
  }
  // An unknown entry fails the test here, and the empty prefix then also fails the log comparison.
  ADD_FAILURE() << "no entry " << last;
  return {};
}

// Whether another thread could take the lock now (a thread may not try a mutex it holds).
bool free_for_another_thread(settings::OperationLock& lock) {
  // The guard from try_begin ends with the lambda, so a probe that finds the lock free leaves it
  // free.
  return std::async(std::launch::async, [&lock] { return lock.try_begin().has_value(); }).get();
}

void poison(settings::OperationLock& lock) {
  try {
    // The guard is still held when the exception leaves the try block, so it ends during stack
    // unwinding. The LockPoisoned case expects the lock to refuse the flow afterwards, with the
    // busy text and an empty log.
    std::optional<settings::OperationGuard> guard = lock.try_begin();
    throw std::runtime_error("holder ends abnormally");
  } catch (const std::runtime_error&) {
  }
}

// Runner failures carrying the timeout and start-failure texts, used as scripted check answers.
const Result<bool> kRunnerTimeout = fail(std::string(windows::kTimeoutText));
const Result<bool> kRunnerMissing = fail(std::string(windows::kPowerShellStartText));

// arrange changes the world before the run. log is the whole expected log, so any call after the
// failing step breaks the case.
struct FlowCase {
  const char* name;
  std::function<void(FakeWorld&)> arrange;
  std::string text;
  std::vector<std::string> log;
};
void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

std::vector<FlowCase> flow_cases() {
  // The installation's two-line error is expected back unchanged.
  const std::string install_lines =
      "Codex：无法检测 Windows 应用状态，请稍后重试。\nCC Switch 安装过程意外结束，请重试。";
  // Each case's log is a prefix of the success log that ends at its failing step. KeyOfElevenBytes
  // and KeyWithABlank stop at key_check, which therefore rejects an 11-byte key and a key
  // containing a space.
  return {
      {"LockPoisoned", [](FakeWorld& w) { poison(w.own_lock); }, "请等待当前操作完成。", {}},
      {"KeyStoreUnreachable",
       [](FakeWorld& w) { w.stored_key = fail(std::string(settings::kStoreAccessText)); },
       "无法访问系统密钥存储（Windows 凭据管理器 / macOS 钥匙串）。", until("load_key")},
      {"KeyUnreadable", [](FakeWorld& w) { w.stored_key = fail(std::string(settings::kKeyReadFailedText)); },
       "无法读取保存的 API Key，请检查系统凭据管理器。", until("load_key")},
      {"NoKeyStored", [](FakeWorld& w) { w.stored_key = std::optional<std::string>(); },
       "请先输入并保存 API Key。", until("load_key")},
      {"NoHomeFolderIsToldBeforeAMalformedKey",
       [](FakeWorld& w) {
         // The key is malformed and the home folder is missing. Home is asked for before the key
         // is checked, so the home text wins and key_check never runs.
         w.stored_key = std::optional<std::string>("short");
         w.home.reset();
       },
       "无法读取当前用户目录。", until("home")},
      {"KeyOfElevenBytes", [](FakeWorld& w) { w.stored_key = std::optional<std::string>("sk-12345678"); },
       "API Key 格式不正确，请检查后重试。", until("key_check")},
      {"KeyWithABlank",
       [](FakeWorld& w) { w.stored_key = std::optional<std::string>("sk-0123 456789abcdef"); },
       "API Key 格式不正确，请检查后重试。", until("key_check")},
      {"CodexCheckFailsBefore", [](FakeWorld& w) { w.answer("codex-running", {{kRunnerMissing}}); },
       "无法运行 Windows 安装或检测组件，请检查系统环境。", until("ps:codex-running")},
      {"CodexRunningBefore", [](FakeWorld& w) { w.answer("codex-running", {{true}}); },
       "Codex 已在运行。请退出后再点击启动，以应用 API Key 和 CC Switch 配置。", until("ps:codex-running")},
      {"CcSwitchCheckFailsBefore", [](FakeWorld& w) { w.answer("cc-switch-running", {{kRunnerTimeout}}); },
       "Windows 安装或检测超时，请稍后重试。", until("ps:cc-switch-running")},
      {"CcSwitchRunningBefore", [](FakeWorld& w) { w.answer("cc-switch-running", {{true}}); },
       "请先退出 CC Switch（包括托盘），再应用或同步 QM 配置。", until("ps:cc-switch-running")},
      {"InstallationFails", [install_lines](FakeWorld& w) { w.install_outcome = fail(install_lines); },
       install_lines, until("install")},
      {"CodexCheckFailsAfter",
       [](FakeWorld& w) {
         // The first answer lets the check before installation pass; the timeout answers the check
         // after it and every later one.
         w.answer("codex-running", {{false}, {kRunnerTimeout}});
       },
       "Windows 安装或检测超时，请稍后重试。", until("ps:codex-running", 2)},
      {"CodexStartedDuringTheInstallations",
       [](FakeWorld& w) {
         // Found running only after the installations, it gets a different text from
         // CodexRunningBefore.
         w.answer("codex-running", {{false}, {true}});
       },
       "Codex 已在运行，请退出后重试，以应用最新配置。", until("ps:codex-running", 2)},
      {"CcSwitchStartedDuringTheInstallations",
       [](FakeWorld& w) {
         // A positive cc-switch-running check after the installations gets the same text as one
         // before them.
         w.answer("cc-switch-running", {{false}, {true}});
       },
       "请先退出 CC Switch（包括托盘），再应用或同步 QM 配置。", until("ps:cc-switch-running", 2)},
      {"CodexHomeRefused",
       [](FakeWorld& w) {
         // The resolver's refusal text is passed on as it is, and the log stops at the resolve
         // entry.
         w.codex_home = fail("CC Switch 使用了其他 Codex 配置目录，请先将它与 Codex 桌面版的目录统一。");
       },
       "CC Switch 使用了其他 Codex 配置目录，请先将它与 Codex 桌面版的目录统一。",
       until("resolve:/home/user")},
      {"ConfigurationFails", [](FakeWorld& w) { w.apply_outcome = fail("请退出 CC Switch 后重试。"); },
       "请退出 CC Switch 后重试。", until(success_log()[13])},
      {"NoWindowsDirectory", [](FakeWorld& w) { w.windows_directory.reset(); }, "无法定位 Windows 目录。",
       until("windows_directory")},
      {"ExplorerCannotStart", [](FakeWorld& w) { w.explorer_starts = false; },
       "无法打开 Codex 桌面版，请检查安装是否完整。", until("start:" + testing::explorer_in("/windows"))},
      {"WindowCheckFails", [](FakeWorld& w) { w.answer("codex-window", {{kRunnerTimeout}}); },
       "Windows 安装或检测超时，请稍后重试。", until("ps:codex-window")},
  };
}

class LaunchFlowFailure : public ::testing::TestWithParam<FlowCase> {};

TEST_P(LaunchFlowFailure, EndsWithItsTextAndNothingAfterIt) {
  const FlowCase& c = GetParam();
  FakeWorld world;
  c.arrange(world);
  qm::testing::RecordingAppHandle app;

  Result<settings::ActionResult> result = launch_codex_flow(app, world.deps());

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), c.text);
  // The log holds the emitted progress too, so no progress follows the failure either.
  EXPECT_EQ(world.log(), c.log);
  // Progress reached the window exactly as logged, and never an exit request.
  const auto progress_count = std::count_if(c.log.begin(), c.log.end(),
                                            [](const std::string& e) { return e.rfind("emit:", 0) == 0; });
  // Each logged emit entry must have reached the handle as exactly one event.
  EXPECT_EQ(app.events().size(), static_cast<std::size_t>(progress_count));
  EXPECT_TRUE(app.exit_codes().empty());
  // A policy refresh only ever follows a well-formed key.
  const bool refreshed = std::find(c.log.begin(), c.log.end(), std::string("refresh:") + kKey) != c.log.end();
  // The refresh is the fourth entry of the success log. Every expected log longer than three
  // entries therefore holds it, and the shorter ones, ending at load_key, home or key_check, must
  // not.
  EXPECT_EQ(refreshed, c.log.size() > 3);
  // Released on every return: the next operation gets the lock (unless it was abandoned).
  EXPECT_EQ(world.own_lock.try_begin().has_value(), !world.own_lock.abandoned());
}

INSTANTIATE_TEST_SUITE_P(Steps, LaunchFlowFailure, ::testing::ValuesIn(flow_cases()),
                         [](const ::testing::TestParamInfo<FlowCase>& info) { return info.param.name; });

TEST(LaunchFlow, HeldLockFailsAtOnceAndTouchesNothing) {
  FakeWorld world;
  std::optional<settings::OperationGuard> other = world.own_lock.try_begin();
  ASSERT_TRUE(other.has_value());
  qm::testing::RecordingAppHandle app;
  const LaunchDeps deps = world.deps();
  // The flow runs on another thread because this thread holds the lock through other. The empty
  // log shows the lock is taken before the key is loaded.
  Result<settings::ActionResult> result =
      std::async(std::launch::async, [&] { return launch_codex_flow(app, deps); }).get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "请等待当前操作完成。");
  EXPECT_TRUE(world.log().empty());
  EXPECT_TRUE(app.events().empty());
}

TEST(LaunchFlow, SuccessRunsEveryStepInOrderAndAnswersWithTheMaskedKey) {
  for (const bool with_policy : {false, true}) {
    SCOPED_TRACE(with_policy ? "a policy has arrived" : "no policy yet");
    FakeWorld world;
    if (with_policy) {
      policy::Policy policy;
      // A 64-character revision, which appears in the apply entry as "policy " followed by the
      // revision.
      policy.revision = std::string(64, 'a');
      world.cached_policy = policy;
    }
    qm::testing::RecordingAppHandle app;

    Result<settings::ActionResult> result = launch_codex_flow(app, world.deps());

    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->message, "Codex 已启动。");
    // For kKey the masked form keeps "sk-" and the last four characters, "cdef".
    EXPECT_EQ(result->masked_key, std::optional<std::string>("sk-••••cdef"));
    EXPECT_EQ(settings::to_json(*result), R"({"message":"Codex 已启动。","masked_key":"sk-••••cdef"})");
    EXPECT_EQ(world.log(), success_log(with_policy ? "policy " + std::string(64, 'a') : "no policy"));
    const std::vector<qm::testing::RecordingAppHandle::Event> expected_events = {
        {"setup-progress", R"({"message":"正在检查启动环境…"})"},
        {"setup-progress", R"({"message":"正在配置 Codex 与 CC Switch…"})"},
        {"setup-progress", R"({"message":"正在打开 Codex 桌面版…"})"},
    };
    EXPECT_EQ(app.events(), expected_events);
    // The flow itself never ends the application; the command task does that.
    EXPECT_TRUE(app.exit_codes().empty());
    EXPECT_TRUE(world.own_lock.try_begin().has_value());
  }
}

TEST(LaunchFlow, HoldsTheLockAcrossTheWholeRun) {
  FakeWorld world;
  std::vector<bool> lock_free_at;
  world.during_install = [&] { lock_free_at.push_back(free_for_another_thread(world.own_lock)); };
  auto deps = world.deps();
  // The scripted runner is kept so that the wrapper can record the lock state and then answer as
  // the world would.
  auto check = deps.run_powershell;
  deps.run_powershell = [&](std::string_view script) {
    lock_free_at.push_back(free_for_another_thread(world.own_lock));
    return check(script);
  };
  qm::testing::RecordingAppHandle app;
  ASSERT_TRUE(launch_codex_flow(app, deps).ok());
  // Seven observations: one inside the installation and one before each of the six checks (two
  // before installing, two after, two window checks). None may find the lock free.
  EXPECT_EQ(lock_free_at, std::vector<bool>(7, false));
  EXPECT_TRUE(world.own_lock.try_begin().has_value());
}

TEST(LaunchFlow, AbnormalEndAbandonsTheLock) {
  FakeWorld world;
  world.during_install = [] {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  qm::testing::RecordingAppHandle app;
  // The exception from the installation step leaves the flow. The lock is then abandoned and
  // refuses try_begin even though nobody holds it; the cast discards the unused result.
  EXPECT_THROW(static_cast<void>(launch_codex_flow(app, world.deps())), std::system_error);
  EXPECT_TRUE(world.own_lock.abandoned());
  EXPECT_FALSE(world.own_lock.try_begin().has_value());
}

// They travel on a command line: printable ASCII only.
TEST(LaunchScripts, ArePrintableAscii) {
  for (std::string_view script : {kCodexRunningScript, kCodexWindowScript, kCcSwitchRunningScript}) {
    // Only bytes from space through tilde pass. Tabs, line breaks and the bytes of any multi-byte
    // character fail.
    EXPECT_TRUE(std::all_of(script.begin(), script.end(), [](char c) { return c >= 0x20 && c < 0x7F; }));
  }
}

struct CcSwitchCase {
  const char* name;
  Result<bool> answer;
  std::optional<std::string> text;  // none: success
};

TEST(EnsureCcSwitchClosed, AnswersByTheCheck) {
  const CcSwitchCase cases[] = {
      {"NotRunning", false, std::nullopt},
      {"Running", true, "请先退出 CC Switch（包括托盘），再应用或同步 QM 配置。"},
      {"CheckFails", fail(std::string(windows::kUnexpectedExitText)),
       "无法检测 Windows 应用状态，请稍后重试。"},
  };
  for (const CcSwitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> scripts;
    // The recording runner shows that exactly one script, the cc-switch running check, is run
    // whatever the answer. A failing check becomes the detection-failure text.
    Result<void> result = detail::ensure_cc_switch_closed([&](std::string_view script) {
      scripts.emplace_back(script);
      return c.answer;
    });
    EXPECT_EQ(scripts, std::vector<std::string>{std::string(kCcSwitchRunningScript)});
    EXPECT_EQ(result.ok(), !c.text.has_value());
    if (c.text) {
      EXPECT_EQ(result.error(), *c.text);
    }
  }
}

}  // namespace
}  // namespace qm::launch
