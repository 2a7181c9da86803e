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

}  // namespace
}  // namespace qm
