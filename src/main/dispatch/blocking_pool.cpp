#include "main/dispatch/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace qm::main::dispatch {

struct BlockingPool::State {
  explicit State(Options o) : options(o) {}

  Options options;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool shutdown = false;
};

BlockingPool::BlockingPool() : BlockingPool(Options{}) {}

BlockingPool::BlockingPool(Options options) : state_(std::make_shared<State>(options)) {}

BlockingPool::~BlockingPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->shutdown = true;
    dropped.swap(state_->queue);
  }
  state_->wake.notify_all();
  // Destroyed here, outside the lock: a dropped job may do work as it goes.
  dropped.clear();
}

void BlockingPool::submit(std::function<void()> job) noexcept {
  std::function<void()> unrun;
  try {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->shutdown) {
      unrun = std::move(job);
    } else {
      state_->queue.push_back(std::move(job));
      if (state_->idle < state_->queue.size() && state_->threads < state_->options.max_threads) {
        ++state_->threads;
        try {
          std::thread(worker_loop, state_).detach();
        } catch (...) {
          --state_->threads;
          // Without any thread the job would wait forever; give it back.
          if (state_->threads == 0) {
            unrun = std::move(state_->queue.back());
            state_->queue.pop_back();
          }
        }
      }
      lock.unlock();
      state_->wake.notify_one();
    }
  } catch (...) {
    // Nothing more can be done; the job (if still held) is dropped below.
  }
  unrun = nullptr;
}

void BlockingPool::worker_loop(const std::shared_ptr<State>& state) {
  std::unique_lock<std::mutex> lock(state->mutex);
  for (;;) {
    ++state->idle;
    const bool woke = state->wake.wait_for(lock, state->options.keep_alive,
                                           [&] { return state->shutdown || !state->queue.empty(); });
    --state->idle;
    if (state->shutdown || !woke) break;
    std::function<void()> job = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Jobs answer for their own failures; one that still throws must not end the thread pool.
    }
    job = nullptr;
    lock.lock();
  }
  --state->threads;
}

}  // namespace qm::main::dispatch
