#include "common/deadline_poll.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/manual_clock.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// Moves only when the code under test pauses, or when a pass says so.
using test::ManualClock;

TEST(DeadlinePoll, FirstPassRunsAtOnceAndAFinalAnswerCostsNoPause) {
  ManualClock manual;
  int passes = 0;
  std::string result = poll_until_deadline(
      manual.clock(), 20s, 250ms,
      [&]() -> std::optional<std::string> {
        ++passes;
        return std::string("done");
      },
      [] { return std::string("timeout"); });
  EXPECT_EQ(result, "done");
  EXPECT_EQ(passes, 1);
  EXPECT_TRUE(manual.pauses.empty());
}

TEST(DeadlinePoll, PausesTheIntervalBetweenPassesUntilTheDeadline) {
  ManualClock manual;
  int passes = 0;
  std::string result = poll_until_deadline(
      manual.clock(), 1s, 250ms,
      [&]() -> std::optional<std::string> {
        ++passes;
        return std::nullopt;
      },
      [] { return std::string("timeout"); });
  EXPECT_EQ(result, "timeout");
  // Passes at 0, 250, 500, 750 and 1000 ms; the deadline is tested after the last of them.
  EXPECT_EQ(passes, 5);
  EXPECT_EQ(manual.pauses, std::vector<std::chrono::milliseconds>(4, 250ms));
}

TEST(DeadlinePoll, AnAnswerFoundPastTheDeadlineStillCounts) {
  ManualClock manual;
  std::string result = poll_until_deadline(
      manual.clock(), 1s, 250ms,
      [&]() -> std::optional<std::string> {
        manual.now += 5s;  // a slow pass that ends long after the deadline
        return std::string("found");
      },
      [] { return std::string("timeout"); });
  EXPECT_EQ(result, "found");
}

TEST(DeadlinePoll, ASlowFruitlessPassEndsAtTheDeadlineWithoutAPause) {
  ManualClock manual;
  int passes = 0;
  std::string result = poll_until_deadline(
      manual.clock(), 60s, 500ms,
      [&]() -> std::optional<std::string> {
        ++passes;
        manual.now += 61s;
        return std::nullopt;
      },
      [] { return std::string("timeout"); });
  EXPECT_EQ(result, "timeout");
  EXPECT_EQ(passes, 1);
  EXPECT_TRUE(manual.pauses.empty());
}

}  // namespace
}  // namespace qm
