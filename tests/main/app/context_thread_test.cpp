// The context thread of start-up on every system: an abnormal end stays on that thread, and a
// thread that cannot be made is reported.
#include <gtest/gtest.h>

#include <stdexcept>

#include "main/app/app_main.h"

namespace qm::main::app {
namespace {

context::AssetTable empty_table() { return context::AssetTable({}, {}, {}); }

// The callback throws. The exception's text must reach standard error. The caller gets a
// ContextThreadFailure with thread_not_created false and a fixed message, not the exception
// itself.
TEST(ContextThread, AnAbnormalEndStaysOnTheContextThread) {
  testing::internal::CaptureStderr();
  auto built = detail::build_context_on_thread(empty_table(), [](context::AssetTable) -> context::AppContext {
    throw std::runtime_error("pattern does not compile");
  });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<ContextThreadFailure>(built));
  const auto& failure = std::get<ContextThreadFailure>(built);
  EXPECT_FALSE(failure.thread_not_created);
  EXPECT_EQ(failure.message, "the generated application context failed during its creation");
  EXPECT_NE(err.find("pattern does not compile"), std::string::npos);
}

TEST(ContextThread, AThreadThatCannotBeCreatedIsReported) {
  // A stack of 1 << 52 bytes cannot be reserved, so creating the thread fails. The failure must
  // say so through thread_not_created. The rfind at position 0 checks only that the message begins
  // with the fixed prefix.
  auto built = detail::build_context_on_thread(
      empty_table(), [](context::AssetTable a) { return context::generate_context(std::move(a)); },
      std::size_t{1} << 52);
  ASSERT_TRUE(std::holds_alternative<ContextThreadFailure>(built));
  const auto& failure = std::get<ContextThreadFailure>(built);
  EXPECT_TRUE(failure.thread_not_created);
  EXPECT_EQ(failure.message.rfind("unable to create thread with 8MiB stack: ", 0), 0u) << failure.message;
}

}  // namespace
}  // namespace qm::main::app
