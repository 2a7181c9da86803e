// The application handle that both frames share, without a window: events and exit requests go
// to the main thread, the windows are closed there once, from whichever thread asks, and the
// clean-up before exit leaves them as they are.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/frame/loop_app_handle.h"

namespace qm::platform::frame {
namespace {

// A main thread whose queue the test drains on the thread that made it.
class OwnedQueue : public MainThread {
 public:
  bool post(std::function<void()> work) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    posted_.notify_all();
    return true;
  }
  bool is_current() const override { return std::this_thread::get_id() == owner_; }
  void drain() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }
  // Runs posted work until `done` holds.
  template <class Done>
  void run_until(Done done) {
    while (!done()) {
      std::unique_lock lock(mutex_);
      posted_.wait(lock, [&] { return !queue_.empty(); });
      lock.unlock();
      drain();
    }
  }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

struct Seen {
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<int> quits;
  int closes = 0;
  bool closed_on_main = false;
};

std::shared_ptr<LoopAppHandle> make_handle(const std::shared_ptr<OwnedQueue>& main, Seen& seen) {
  LoopAppHandle::Backend backend;
  backend.main_thread = main;
  backend.emit_to_pages = [&seen](const std::string& event, const std::string& payload) {
    seen.events.emplace_back(event, payload);
  };
  backend.quit_loop = [&seen](int code) { seen.quits.push_back(code); };
  backend.close_windows = [&seen, main] {
    ++seen.closes;
    seen.closed_on_main = main->is_current();
  };
  backend.start_again = [] {};
  return std::make_shared<LoopAppHandle>(std::move(backend));
}

TEST(LoopAppHandle, EventsAndExitRequestsGoToTheMainThread) {
  auto main = std::make_shared<OwnedQueue>();
  Seen seen;
  auto app = make_handle(main, seen);
  app->loop_started();
  std::thread worker([&] {
    app->emit("setup-progress", R"({"message":"hi"})");
    app->request_exit(0);
  });
  worker.join();
  EXPECT_TRUE(seen.events.empty());
  EXPECT_TRUE(seen.quits.empty());
  main->drain();
  EXPECT_EQ(seen.events,
            (std::vector<std::pair<std::string, std::string>>{{"setup-progress", R"({"message":"hi"})"}}));
  EXPECT_EQ(seen.quits, std::vector<int>{0});
  EXPECT_EQ(seen.closes, 0);
}

TEST(LoopAppHandle, ClosingTheWindowsRunsOnceOnTheMainThreadFromAnyThread) {
  auto main = std::make_shared<OwnedQueue>();
  Seen seen;
  auto app = make_handle(main, seen);
  app->loop_started();
  bool returned = false;
  std::thread worker([&] {
    app->close_windows();
    app->close_windows();
    returned = true;
  });
  main->run_until([&] { return seen.closes == 1; });
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(seen.closed_on_main);
  app->close_windows();
  main->drain();
  EXPECT_EQ(seen.closes, 1);
}

TEST(LoopAppHandle, ClosingTheWindowsOnTheMainThreadRunsAtOnce) {
  auto main = std::make_shared<OwnedQueue>();
  Seen seen;
  auto app = make_handle(main, seen);
  app->loop_started();
  app->close_windows();
  EXPECT_EQ(seen.closes, 1);
  EXPECT_TRUE(seen.closed_on_main);
}

TEST(LoopAppHandle, AfterTheLoopAWorkerClosingTheWindowsWaitsForNothing) {
  auto main = std::make_shared<OwnedQueue>();
  Seen seen;
  auto app = make_handle(main, seen);
  app->loop_started();
  app->loop_finished();
  std::thread worker([&] { app->close_windows(); });
  worker.join();  // returns without the main thread's help
  main->drain();
  EXPECT_EQ(seen.closes, 0);
}

// A main thread that takes no more work: its queue has gone.
class GoneQueue : public MainThread {
 public:
  bool post(std::function<void()>) override { return false; }
  bool is_current() const override { return false; }
};

TEST(LoopAppHandleDeathTest, AnExitRequestThatCannotReachTheLoopEndsTheProcessWithItsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LoopAppHandle::Backend backend;
        backend.main_thread = std::make_shared<GoneQueue>();
        backend.emit_to_pages = [](const std::string&, const std::string&) {};
        backend.quit_loop = [](int) {};
        backend.close_windows = [] {};
        backend.start_again = [] {};
        LoopAppHandle app(std::move(backend));
        app.loop_started();
        app.request_exit(3);
        std::_Exit(99);
      },
      ::testing::ExitedWithCode(3), "");
}

// The updater runs the clean-up before it starts an installer, which may fail to start: the
// program then runs on, so the clean-up closes no window and ends no loop.
TEST(LoopAppHandle, CleanUpBeforeExitLeavesTheWindowsAndTheLoop) {
  auto main = std::make_shared<OwnedQueue>();
  Seen seen;
  auto app = make_handle(main, seen);
  app->loop_started();
  std::thread worker([&] { app->cleanup_before_exit(); });
  worker.join();
  app->cleanup_before_exit();
  main->drain();
  EXPECT_EQ(seen.closes, 0);
  EXPECT_TRUE(seen.quits.empty());
  app->emit("update-progress", "null");  // the pages still get events
  main->drain();
  EXPECT_EQ(seen.events.size(), 1u);
}

}  // namespace
}  // namespace qm::platform::frame
