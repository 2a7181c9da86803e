// Work for the window's thread, posted from other threads, runs on that thread in its message
// loop, in order; work left when the thread's queue goes away is dropped, not run, and work
// posted after that is refused.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/frame/win32/window_thread.h"

namespace qm::platform::frame::win32 {
namespace {

// Runs the message loop until `done` holds.
template <class Done>
void pump_until(Done done) {
  MSG message;
  while (!done() && GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
}

TEST(WindowThread, WorkFromOtherThreadsRunsHereInOrder) {
  auto thread = WindowThread::create();
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(thread->is_current());
  std::vector<int> order;
  std::vector<DWORD> ran_on;
  std::thread worker([&] {
    EXPECT_FALSE(thread->is_current());
    for (int i = 0; i < 50; ++i)
      thread->post([&, i] {
        order.push_back(i);
        ran_on.push_back(GetCurrentThreadId());
      });
  });
  worker.join();
  EXPECT_TRUE(order.empty());  // nothing runs inside post()
  pump_until([&] { return order.size() == 50; });
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  for (DWORD id : ran_on) EXPECT_EQ(id, GetCurrentThreadId());
}

TEST(WindowThread, QueuedWorkIsDroppedWithTheThread) {
  auto thread = WindowThread::create();
  ASSERT_NE(thread, nullptr);
  auto token = std::make_shared<int>(0);
  bool ran = false;
  thread->post([token, &ran] { ran = true; });
  EXPECT_EQ(token.use_count(), 2);
  thread.reset();
  EXPECT_FALSE(ran);
  EXPECT_EQ(token.use_count(), 1);  // freed, not leaked
}

TEST(WindowThread, WorkForAThreadThatHasEndedIsRefused) {
  std::shared_ptr<WindowThread> ended;
  std::thread([&] { ended = WindowThread::create(); }).join();  // its window goes with it
  ASSERT_NE(ended, nullptr);
  auto token = std::make_shared<int>(0);
  EXPECT_FALSE(ended->post([token] {}));
  EXPECT_EQ(token.use_count(), 1);  // freed, not leaked
}

}  // namespace
}  // namespace qm::platform::frame::win32
