/*
 * Tests a lock that admits one holder at a time through the optional guards that try_begin
 * returns. Destroying a guard releases the hold, and moving a guard carries the hold with it. A
 * guard destroyed while an exception unwinds leaves the lock abandoned, refusing every later
 * try_begin. hold_until_exit keeps the lock held after its guard is gone.
 */
#include "settings/operation_lock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace qm::settings {
namespace {

TEST(OperationLock, OneHolderAtATime) {
  OperationLock lock;
  {
    std::optional<OperationGuard> first = lock.try_begin();
    ASSERT_TRUE(first);
    bool other_got_it = true;
    // The second attempt runs on another thread while the first guard is still alive, so it must
    // come back empty.
    std::thread([&] { other_got_it = lock.try_begin().has_value(); }).join();
    EXPECT_FALSE(other_got_it);
  }
  EXPECT_TRUE(lock.try_begin());
  EXPECT_FALSE(lock.abandoned());
}

TEST(OperationLock, MovedGuardKeepsTheHold) {
  OperationLock lock;
  std::optional<OperationGuard> guard = lock.try_begin();
  ASSERT_TRUE(guard);
  std::optional<OperationGuard> moved(std::move(*guard));
  guard.reset();  // the moved-from guard releases nothing
  bool other_got_it = true;
  std::thread([&] { other_got_it = lock.try_begin().has_value(); }).join();
  EXPECT_FALSE(other_got_it);
  moved.reset();
  EXPECT_TRUE(lock.try_begin());
}

// The guard is destroyed during stack unwinding from the throw, which marks the lock abandoned for
// good.
TEST(OperationLock, AbnormalEndOfTheHolderAbandonsItForGood) {
  OperationLock lock;
  try {
    std::optional<OperationGuard> guard = lock.try_begin();
    ASSERT_TRUE(guard);
    throw std::runtime_error("body broke down");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.abandoned());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(lock.try_begin());
}

// A guard made and destroyed inside a catch handler ends normally, so the exception already being
// handled does not count as an abnormal end.
TEST(OperationLock, NormalEndInsideACatchHandlerDoesNotAbandon) {
  OperationLock lock;
  try {
    throw std::runtime_error("handled");
  } catch (const std::runtime_error&) {
    std::optional<OperationGuard> guard = lock.try_begin();
    ASSERT_TRUE(guard);
  }
  EXPECT_FALSE(lock.abandoned());
  EXPECT_TRUE(lock.try_begin());
}

TEST(OperationLock, HoldUntilExitNeverLetsGo) {
  static OperationLock lock;  // stays held until the process ends
  {
    std::optional<OperationGuard> guard = lock.try_begin();
    ASSERT_TRUE(guard);
    guard->hold_until_exit();
  }
  EXPECT_FALSE(lock.try_begin());
  EXPECT_FALSE(lock.abandoned());
}

TEST(OperationLock, ProcessLockIsOneInstance) {
  // Every call returns the same object, so all callers share one lock.
  EXPECT_EQ(&process_operation_lock(), &process_operation_lock());
}

}  // namespace
}  // namespace qm::settings
