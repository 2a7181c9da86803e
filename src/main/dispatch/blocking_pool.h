#pragma once
// A pool of threads for blocking work. It grows a thread whenever a job finds no
// idle one (up to a high ceiling), so jobs never queue behind one another in
// practice; idle threads end after a while. Threads are detached: the pool never
// waits for a running job, and jobs still queued when it is destroyed are dropped
// (destroyed without running).
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace qm::main::dispatch {

class BlockingPool {
 public:
  struct Options {
    std::size_t max_threads = 512;
    std::chrono::milliseconds keep_alive{10'000};
  };

  BlockingPool();
  explicit BlockingPool(Options options);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs the job on a pool thread, never on the caller's. A job that cannot be
  // given a thread is destroyed without running. Never throws.
  void submit(std::function<void()> job) noexcept;

 private:
  struct State;
  static void worker_loop(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace qm::main::dispatch
