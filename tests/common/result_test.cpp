/*
 * Checks Result with its default text error and with other error types. fail gives a Result
 * holding a message, other types such as StoreError or Diagnostic are held whole, and QM_TRY and
 * QM_TRY_ASSIGN are traced by counting the steps that run before the first failure returns.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

struct StoreError {
  int code = 0;
};

TEST(Result, UserErrorsGiveTheirMessage) {
  Result<int> failed = fail("出错了");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "出错了");
  Result<void> nothing = fail("没有");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "没有");
  EXPECT_TRUE(Result<void>(Ok{}));
  EXPECT_EQ(*Result<int>(7), 7);
}

TEST(Result, OtherErrorTypesAreGivenWhole) {
  Result<std::string, StoreError> failed = StoreError{1168};
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, 1168);
  Result<void, StoreError> refused = StoreError{5};
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 5);
  EXPECT_EQ(std::move(refused).take_error().code, 5);
  EXPECT_TRUE((Result<void, StoreError>(Ok{})));

  Result<int, Diagnostic> diagnosed = diagnose("the thing is missing");
  ASSERT_FALSE(diagnosed);
  EXPECT_EQ(diagnosed.error().text, "the thing is missing");
}

// The helpers pass the first failure on and stop there; a success goes on with its value.
Result<int, StoreError> code_for(int n) {
  if (n < 0) return StoreError{n};
  return n * 10;
}

Result<int, StoreError> sum_of_codes(int a, int b, int* steps) {
  // A failing code_for returns its error from here, so the increment below is skipped; a success
  // binds the value, code_for(1) giving 10.
  QM_TRY_ASSIGN(int first, code_for(a));
  ++*steps;
  QM_TRY_ASSIGN(const int second, code_for(b));
  ++*steps;
  return first + second;
}

Result<void, StoreError> check_both(int a, int b, int* steps) {
  QM_TRY(code_for(a));
  ++*steps;
  QM_TRY(code_for(b));
  ++*steps;
  return Ok{};
}

TEST(Result, TryPassesTheFirstFailureOn) {
  int steps = 0;
  EXPECT_EQ(*sum_of_codes(1, 2, &steps), 30);
  EXPECT_EQ(steps, 2);
  steps = 0;
  // With a = -3 the first call fails and no step runs; with b = -4 one step runs before the second
  // call fails.
  EXPECT_EQ(sum_of_codes(-3, 2, &steps).error().code, -3);
  EXPECT_EQ(steps, 0);
  steps = 0;
  EXPECT_EQ(sum_of_codes(1, -4, &steps).error().code, -4);
  EXPECT_EQ(steps, 1);

  steps = 0;
  EXPECT_TRUE(check_both(1, 2, &steps));
  EXPECT_EQ(steps, 2);
  steps = 0;
  EXPECT_EQ(check_both(1, -7, &steps).error().code, -7);
  EXPECT_EQ(steps, 1);
}

}  // namespace
}  // namespace qm
