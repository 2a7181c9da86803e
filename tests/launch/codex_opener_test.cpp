// Opening Codex: Explorer's command, and the window wait as a table of check sequences on an
// injected clock (each check may take time of its own).
#include "launch/codex_opener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "launch/fake_world.h"

namespace qm::launch {
namespace {

using namespace std::chrono_literals;
using testing::CheckAnswer;
using testing::FakeWorld;

// A check answer that is a runner failure rather than a yes or a no. The case that uses it expects
// the wait to end after that single check, with the detection-failure text.
const Result<bool> kRunnerError = fail(std::string(windows::kUnexpectedExitText));

// The default world answers every window check positively, so this traces the shortest success.
// Explorer starts first, and only then is the clock read, which is where the wait takes its
// deadline. Two positive checks half a second apart then end the wait.
TEST(OpenCodexApp, StartsExplorerHiddenWithItsOneArgumentBeforeTheDeadlineIsTaken) {
  FakeWorld world;
  world.windows_directory = std::filesystem::path("/sys-root");
  ASSERT_TRUE(open_codex_app(world.deps()).ok());

  ASSERT_EQ(world.started.size(), 1u);
  const windows::ProcessCommand& command = world.started.front();
  EXPECT_EQ(command.program, testing::explorer_in("/sys-root"));
  EXPECT_EQ(command.arguments, std::vector<std::string>{"shell:AppsFolder\\OpenAI.Codex_2p2nqsd0c76g0!App"});
  // Compared as an exact value, so any other flag set alongside it fails the test.
  EXPECT_EQ(command.creation_flags, 0x08000000u);
  const std::vector<std::string> expected = {"windows_directory",
                                             "start:" + testing::explorer_in("/sys-root"),
                                             "clock",
                                             "ps:codex-window",
                                             "clock",
                                             "pause:500",
                                             "ps:codex-window"};
  EXPECT_EQ(world.log(), expected);
}

// Both failures come before the first clock read, so neither expected log holds a clock, pause or
// window-check entry.
TEST(OpenCodexApp, NothingIsCheckedWhenExplorerCannotBeHad) {
  struct Case {
    const char* name;
    bool directory_set;
    bool starts;
    std::string text;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"NoWindowsDirectory", false, true, "无法定位 Windows 目录。", {"windows_directory"}},
      {"ExplorerDoesNotStart",
       true,
       false,
       "无法打开 Codex 桌面版，请检查安装是否完整。",
       {"windows_directory", "start:" + testing::explorer_in("/windows")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    if (!c.directory_set) world.windows_directory.reset();
    world.explorer_starts = c.starts;
    Result<void> result = open_codex_app(world.deps());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.text);
    EXPECT_EQ(world.log(), c.log);
  }
}

// runs counts the window checks in the log and pauses counts the clock's sleeps; together they pin
// down where the wait stopped.
struct WaitCase {
  const char* name;
  std::vector<CheckAnswer> checks;  // the last one answers every later check
  std::optional<std::string> text;  // none: success
  std::size_t runs;
  std::size_t pauses;
};
// Lets gtest show a failing parameter by its name.
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

// The deadline falls 60 s after the first clock read. In FirstPositiveEndingAtTheDeadline the
// negative check ends at 59.5 s, one pause brings the clock to 60 s, and a positive there gets no
// confirming pass. In ConfirmingCheckEndingPastTheDeadlineCounts the positive ends at 59 s and the
// pause reaches 59.5 s. The confirming check still counts, although it ends at 79.5 s.
std::vector<WaitCase> wait_cases() {
  const std::string no_window = "尚未确认 Codex 窗口已打开。QM 已保留，请检查 Codex 的启动或登录提示后重试。";
  return {
      {"TwoPositivesInARow", {{true}, {true}}, std::nullopt, 2, 1},
      {"ANegativeStartsTheCountAgain", {{true}, {false}, {true}, {true}}, std::nullopt, 4, 3},
      // Checks at 0, 0.5, ..., 60 s: the pass at 60 s is the last.
      {"NeverSeen", {{false}}, no_window, 121, 120},
      {"SeenOnceThenGone", {{true}, {false}}, no_window, 121, 120},
      {"FirstPositiveEndingAtTheDeadlineGetsNoSecondPass", {{false, 59'500ms}, {true}}, no_window, 2, 1},
      {"FirstPositiveEndingPastTheDeadlineGetsNoSecondPass", {{true, 61'000ms}, {true}}, no_window, 1, 0},
      {"ConfirmingCheckEndingPastTheDeadlineCounts",
       {{true, 59'000ms}, {true, 20'000ms}},
       std::nullopt,
       2,
       1},
      {"RunnerErrorEndsTheWaitAtOnce", {{kRunnerError}}, "无法检测 Windows 应用状态，请稍后重试。", 1, 0},
      {"RunnerErrorAfterAPositive",
       {{true}, {fail(std::string(windows::kTimeoutText))}},
       "Windows 安装或检测超时，请稍后重试。",
       2,
       1},
  };
}

class WindowWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WindowWait, FollowsTheChecks) {
  const WaitCase& c = GetParam();
  FakeWorld world;
  world.answer("codex-window", c.checks);

  Result<void> result = open_codex_app(world.deps());

  // The text is compared only on failure; a case that expects failure but succeeded is already
  // reported by the line above.
  EXPECT_EQ(result.ok(), !c.text.has_value());
  if (c.text && !result.ok()) {
    EXPECT_EQ(result.error(), *c.text);
  }
  const std::vector<std::string> log = world.log();
  // Counts only window checks, since the log also holds the start, clock and pause entries.
  EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), "ps:codex-window")), c.runs);
  EXPECT_EQ(world.clock.pauses.size(), c.pauses);
  for (auto pause : world.clock.pauses) EXPECT_EQ(pause, 500ms);
  // Explorer is started once, whatever the checks say.
  EXPECT_EQ(world.started.size(), 1u);
}

// Each case's name becomes its test name, so the names are single words without spaces.
INSTANTIATE_TEST_SUITE_P(Sequences, WindowWait, ::testing::ValuesIn(wait_cases()),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qm::launch
