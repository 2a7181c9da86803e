// The context thread of start-up, without a window.
#include <gtest/gtest.h>

#include <pthread.h>

#include "main/app/app_main.h"

namespace qm::main::app {
namespace {

// Three empty lists are enough: the context built from them still has a first window labelled
// "main", as the check below expects.
context::AssetTable empty_table() { return context::AssetTable({}, {}, {}); }

TEST(ContextThread, BuildsTheContextOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t main_thread = pthread_self();
  // The callback reads its own thread's stack size through pthread_getattr_np and compares its
  // thread with the caller's, so both facts are taken from inside the context thread.
  auto built = detail::build_context_on_thread(empty_table(), [&](context::AssetTable assets) {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(pthread_self(), main_thread);
    return context::generate_context(std::move(assets));
  });
  ASSERT_TRUE(std::holds_alternative<context::AppContext>(built));
  EXPECT_EQ(std::get<context::AppContext>(built).config.windows.at(0).label, "main");
  EXPECT_TRUE(other_thread);
  // Greater-or-equal, because the system may round the requested stack size up.
  EXPECT_GE(stack, kContextThreadStack);
}

}  // namespace
}  // namespace qm::main::app
