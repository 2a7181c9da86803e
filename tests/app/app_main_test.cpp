// The context thread of start-up, without a window.
#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

#include "main/app/app_main.h"

namespace qm::app {
namespace {

// An empty asset table is enough for generate_context to produce a config whose first window is
// labelled main.
context::AssetTable empty_table() { return context::AssetTable({}, {}, {}); }

TEST(ContextThread, BuildsTheContextOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  // Taken on the calling thread so the callback can tell whether it runs on another one.
  const pthread_t main_thread = pthread_self();
  auto built = build_context_on_thread(empty_table(), [&](context::AssetTable assets) {
    pthread_attr_t attr;
    // pthread_getattr_np, a glibc extension, reads the running thread's actual attributes,
    // including its stack size.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(pthread_self(), main_thread);
    return context::generate_context(std::move(assets));
  });
  ASSERT_TRUE(std::holds_alternative<context::AppContext>(built));
  EXPECT_EQ(std::get<context::AppContext>(built).config.windows.at(0).label, "main");
  EXPECT_TRUE(other_thread);
  // Checked as a lower bound, since the size a thread reports need not equal the size requested.
  EXPECT_GE(stack, kContextThreadStack);
}

TEST(ContextThread, AnAbnormalEndStaysOnTheContextThread) {
  // The thrown text is expected on stderr, while the returned failure carries only a fixed
  // message.
  testing::internal::CaptureStderr();
  auto built = build_context_on_thread(empty_table(), [](context::AssetTable) -> context::AppContext {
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
  // A third argument of 2^52, a 4 PiB stack, makes thread creation fail.
  auto built = build_context_on_thread(
      empty_table(), [](context::AssetTable a) { return context::generate_context(std::move(a)); },
      std::size_t{1} << 52);
  ASSERT_TRUE(std::holds_alternative<ContextThreadFailure>(built));
  const auto& failure = std::get<ContextThreadFailure>(built);
  EXPECT_TRUE(failure.thread_not_created);
  // rfind from position 0 tests only that the message starts with this prefix; what follows is not
  // checked.
  EXPECT_EQ(failure.message.rfind("unable to create thread with 8MiB stack: ", 0), 0u) << failure.message;
}

}  // namespace
}  // namespace qm::app
