#pragma once
// The one thread that owns the window, the web view and the bridge. Work for it is
// queued from any thread and runs later, in order, on that thread.
#include <functional>

namespace qm::platform::frame {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Queues `work`; it never runs synchronously inside post(). False when the thread takes no
  // more work (its queue has gone); `work` is then dropped.
  virtual bool post(std::function<void()> work) = 0;
  virtual bool is_current() const = 0;
};

}  // namespace qm::platform::frame
