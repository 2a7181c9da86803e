#pragma once
// Doubles of the frame's main thread and application handle for tests without a window: work
// posted to the main thread waits in a queue until the test drains it.
#include <deque>
#include <functional>
#include <mutex>

#include "platform/frame/invocation.h"
#include "platform/frame/main_thread.h"

namespace qm::platform::frame::testing {

class QueueMainThread : public MainThread {
 public:
  bool post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    return true;
  }
  bool is_current() const override { return true; }
  void drain() {
    while (true) {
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

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

class NullApp : public AppHandle {
 public:
  void emit(std::string_view, std::string_view) override {}
  void request_exit(int) override {}
  void restart() override {}
  void cleanup_before_exit() override {}
};

}  // namespace qm::platform::frame::testing
