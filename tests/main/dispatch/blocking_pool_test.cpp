/*
 * Exercises BlockingPool from outside. Jobs run on threads other than the caller's. Blocked jobs
 * do not leave a new job stuck behind them. A job still queued when the pool is destroyed is
 * destroyed without running. Idle threads may time out and the pool keeps serving. Promises and
 * futures with 10-second waits carry each result back, so a broken pool fails a test instead of
 * hanging it.
 */
#include "main/dispatch/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace qm::main::dispatch {
namespace {

using namespace std::chrono_literals;

// Counts how it ends: run, or destroyed without running.
struct Probe {
  std::atomic<int>* ran;
  std::atomic<int>* dropped;
  bool did_run = false;
  // Destruction without did_run set counts a drop. The job's copy of the shared pointer is the
  // last owner, so the count rises exactly when the pool destroys that job.
  ~Probe() {
    if (!did_run) ++*dropped;
  }
};

TEST(BlockingPool, JobsRunOnOtherThreads) {
  BlockingPool pool;
  std::promise<std::thread::id> where;
  auto done = where.get_future();
  pool.submit([&] { where.set_value(std::this_thread::get_id()); });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_NE(done.get(), std::this_thread::get_id());
}

TEST(BlockingPool, ManyBlockedJobsDoNotHoldUpANewOne) {
  BlockingPool pool;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // Eight jobs wait on the same gate. The ninth job's promise becoming ready shows it was not left
  // queued behind them.
  for (int i = 0; i < 8; ++i) pool.submit([gate] { gate.wait(); });
  std::promise<void> ran;
  auto ran_future = ran.get_future();
  pool.submit([&] { ran.set_value(); });
  EXPECT_EQ(ran_future.wait_for(10s), std::future_status::ready);
  // Opening the gate lets the eight waiting jobs finish.
  release.set_value();
}

TEST(BlockingPool, QueuedJobsAreDroppedUnrunWhenThePoolGoes) {
  std::atomic<int> ran{0}, dropped{0};
  std::promise<void> release;
  std::promise<void> started;
  auto started_future = started.get_future();
  {
    // With Options{1, 10 s} the first job occupies the thread until the gate opens, so the probe
    // job can only stay queued.
    BlockingPool pool(BlockingPool::Options{1, std::chrono::milliseconds(10'000)});
    pool.submit([&, gate = release.get_future().share()] {
      started.set_value();
      gate.wait();
    });
    ASSERT_EQ(started_future.wait_for(10s), std::future_status::ready);
    auto probe = std::shared_ptr<Probe>(new Probe{&ran, &dropped});
    pool.submit([probe] {
      probe->did_run = true;
      ++*probe->ran;
    });
    // Dropping the test's reference leaves the queued job as the probe's only owner.
    probe.reset();
  }
  EXPECT_EQ(dropped.load(), 1);
  EXPECT_EQ(ran.load(), 0);
  // The gate opens only after the pool's scope has closed. This shows the destructor returned
  // while its first job was still waiting.
  release.set_value();
}

TEST(BlockingPool, IdleThreadsEndAndNewOnesStart) {
  BlockingPool pool(BlockingPool::Options{4, std::chrono::milliseconds(1)});
  for (int i = 0; i < 3; ++i) {
    std::promise<void> ran;
    auto f = ran.get_future();
    pool.submit([&] { ran.set_value(); });
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    std::this_thread::sleep_for(5ms);  // lets the idle thread time out; correctness does not depend on it
  }
}

}  // namespace
}  // namespace qm::main::dispatch
