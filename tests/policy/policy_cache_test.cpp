// The policy cache with a clock, a fetcher and a thread starter of the test's own.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "policy/policy_cache.h"
#include "policy_documents.h"

namespace qm::policy {
namespace {

using namespace std::chrono_literals;
using Clock = PolicyCache::Clock;

const std::string kKeyA = "sk-key-a-0123456789";
const std::string kKeyB = "sk-key-b-0123456789";

Policy policy_named(const std::string& mark) {
  Policy p = test::valid_policy();
  p.revision = mark;
  return p;
}

// Refresh threads are queued and run when the test says so.
class CacheTest : public ::testing::Test {
 protected:
  CacheTest() : cache_(deps()) {}

  PolicyCacheDeps deps() {
    PolicyCacheDeps h;
    h.now = [this] {
      if (clock_throws_under_lock_ && ++clock_reads_ == 2) throw std::runtime_error("clock");
      return now_;
    };
    h.fetch = [this](const std::string& key) -> std::optional<Policy> {
      fetched_.push_back(key);
      if (fetch_throws_) throw std::runtime_error("fetch");
      auto it = answers_.find(key);
      if (it == answers_.end()) return std::nullopt;
      return it->second;
    };
    h.spawn = [this](std::function<void()> task) {
      if (spawn_fails_)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      tasks_.push_back(std::move(task));
      return true;
    };
    return h;
  }

  void run_oldest() {
    ASSERT_FALSE(tasks_.empty());
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    task();
  }
  void run_newest() {
    ASSERT_FALSE(tasks_.empty());
    auto task = std::move(tasks_.back());
    tasks_.pop_back();
    task();
  }
  std::optional<std::string> cached_revision(const std::string& key) {
    auto p = cache_.cached_for_key(key);
    if (!p) return std::nullopt;
    return p->revision;
  }

  Clock::time_point now_ = Clock::time_point(1000h);
  std::map<std::string, Policy> answers_ = {{kKeyA, policy_named("A")}, {kKeyB, policy_named("B")}};
  std::vector<std::string> fetched_;
  std::deque<std::function<void()>> tasks_;
  bool spawn_fails_ = false;
  bool fetch_throws_ = false;
  bool clock_throws_under_lock_ = false;
  int clock_reads_ = 0;
  PolicyCache cache_;
};

TEST_F(CacheTest, FirstRequestStartsARefreshAndReadsWaitForNothing) {
  EXPECT_FALSE(cache_.cached_for_key(kKeyA));
  cache_.start_refresh(kKeyA);
  ASSERT_EQ(tasks_.size(), 1u);
  EXPECT_FALSE(cache_.cached_for_key(kKeyA));  // still running
  run_oldest();
  EXPECT_EQ(fetched_, std::vector<std::string>{kKeyA});
  EXPECT_EQ(cached_revision(kKeyA), "A");
  EXPECT_FALSE(cache_.cached_for_key(kKeyB));  // another key never sees it
}

TEST_F(CacheTest, RefreshesOnlyAfter300Seconds) {
  cache_.start_refresh(kKeyA);
  run_oldest();
  now_ += 299900ms;
  cache_.start_refresh(kKeyA);
  EXPECT_TRUE(tasks_.empty());
  EXPECT_EQ(cached_revision(kKeyA), "A");

  now_ += 100ms;  // exactly 300 s after the start
  answers_[kKeyA] = policy_named("A2");
  cache_.start_refresh(kKeyA);
  ASSERT_EQ(tasks_.size(), 1u);
  EXPECT_FALSE(cache_.cached_for_key(kKeyA));  // dropped at once
  run_oldest();
  EXPECT_EQ(cached_revision(kKeyA), "A2");
}

TEST_F(CacheTest, AClockGoingBackCountsAsNoTimeElapsed) {
  cache_.start_refresh(kKeyA);
  run_oldest();
  now_ -= 1000s;
  cache_.start_refresh(kKeyA);
  EXPECT_TRUE(tasks_.empty());
  EXPECT_EQ(cached_revision(kKeyA), "A");
}

TEST_F(CacheTest, SwitchingKeysDiscardsTheOldKeysLateResult) {
  cache_.start_refresh(kKeyA);
  cache_.start_refresh(kKeyB);  // at the same instant, but another key
  ASSERT_EQ(tasks_.size(), 2u);
  run_oldest();  // A's result arrives late
  EXPECT_FALSE(cache_.cached_for_key(kKeyA));
  EXPECT_FALSE(cache_.cached_for_key(kKeyB));
  run_oldest();
  EXPECT_EQ(cached_revision(kKeyB), "B");
  EXPECT_FALSE(cache_.cached_for_key(kKeyA));

  // Back to A: a new start even within 300 s, and B's policy is gone.
  cache_.start_refresh(kKeyA);
  EXPECT_EQ(tasks_.size(), 1u);
  EXPECT_FALSE(cache_.cached_for_key(kKeyB));
}

TEST_F(CacheTest, OnlyTheNewestStartOfAKeyStores) {
  for (bool newest_first : {true, false}) {
    SCOPED_TRACE(newest_first);
    now_ += 1h;
    answers_[kKeyA] = policy_named("old");
    cache_.start_refresh(kKeyA);
    now_ += 300s;
    cache_.start_refresh(kKeyA);
    ASSERT_EQ(tasks_.size(), 2u);
    // The fetch happens when the task runs, so answer according to which one runs.
    if (newest_first) {
      answers_[kKeyA] = policy_named("new");
      run_newest();
      answers_[kKeyA] = policy_named("old");
      run_oldest();
    } else {
      answers_[kKeyA] = policy_named("old");
      run_oldest();
      EXPECT_FALSE(cache_.cached_for_key(kKeyA));
      answers_[kKeyA] = policy_named("new");
      run_oldest();
    }
    EXPECT_EQ(cached_revision(kKeyA), "new");
  }
}

TEST_F(CacheTest, AFailedRefreshIsNotRetriedWithin300Seconds) {
  answers_.erase(kKeyA);
  cache_.start_refresh(kKeyA);
  run_oldest();
  EXPECT_FALSE(cache_.cached_for_key(kKeyA));
  now_ += 299s;
  cache_.start_refresh(kKeyA);
  EXPECT_TRUE(tasks_.empty());
  EXPECT_FALSE(cache_.cached_for_key(kKeyA));
  // Another key is not held back.
  cache_.start_refresh(kKeyB);
  EXPECT_EQ(tasks_.size(), 1u);
}

TEST_F(CacheTest, AThreadThatCannotBeCreatedLeavesTheStartInPlace) {
  cache_.start_refresh(kKeyA);
  run_oldest();
  now_ += 300s;
  spawn_fails_ = true;
  EXPECT_NO_THROW(cache_.start_refresh(kKeyA));
  EXPECT_FALSE(cache_.cached_for_key(kKeyA));  // the start dropped the policy
  spawn_fails_ = false;
  now_ += 299s;
  cache_.start_refresh(kKeyA);
  EXPECT_TRUE(tasks_.empty());  // the failed start still counts
  EXPECT_FALSE(cache_.damaged());
}

TEST_F(CacheTest, ADamagedLockStartsNothingAndYieldsNothing) {
  cache_.start_refresh(kKeyA);
  run_oldest();
  ASSERT_EQ(cached_revision(kKeyA), "A");
  cache_.start_refresh(kKeyB);  // pending when the lock is damaged
  ASSERT_EQ(tasks_.size(), 1u);

  // The clock is read a second time only with the lock held (a same-key start);
  // a holder that ends abnormally damages the lock for good.
  clock_throws_under_lock_ = true;
  EXPECT_THROW(cache_.start_refresh(kKeyB), std::runtime_error);
  EXPECT_TRUE(cache_.damaged());
  clock_throws_under_lock_ = false;

  run_oldest();  // B's result is discarded
  EXPECT_FALSE(cache_.cached_for_key(kKeyB));
  now_ += 1h;
  cache_.start_refresh(kKeyA);
  cache_.start_refresh(kKeyB);
  EXPECT_TRUE(tasks_.empty());
  EXPECT_FALSE(cache_.cached_for_key(kKeyA));
}

TEST_F(CacheTest, ARefreshThatEndsAbnormallyJustEndsItsThread) {
  fetch_throws_ = true;
  cache_.start_refresh(kKeyA);
  EXPECT_NO_THROW(run_oldest());
  EXPECT_FALSE(cache_.damaged());  // the lock was not held at the time
  EXPECT_FALSE(cache_.cached_for_key(kKeyA));
}

TEST_F(CacheTest, HandsOutIndependentCopies) {
  cache_.start_refresh(kKeyA);
  run_oldest();
  auto first = cache_.cached_for_key(kKeyA);
  ASSERT_TRUE(first);
  first->catalog["models"][0]["slug"] = "gpt-changed";
  first->catalog["added"] = true;
  first->default_model = "changed";
  auto second = cache_.cached_for_key(kKeyA);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, policy_named("A"));
}

TEST(PolicyCacheThreads, RefreshesOnDetachedThreads) {
  std::atomic<int> fetches{0};
  auto deps = PolicyCacheDeps::system();
  deps.fetch = [&](const std::string&) -> std::optional<Policy> {
    ++fetches;
    return policy_named("threaded");
  };
  PolicyCache cache(deps);
  cache.start_refresh(kKeyA);
  std::optional<Policy> got;
  for (int i = 0; i < 500 && !got; ++i) {
    got = cache.cached_for_key(kKeyA);
    if (!got) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->revision, "threaded");
  EXPECT_EQ(fetches.load(), 1);
  // The store is the refresh thread's last step under the lock; let it leave.
  std::this_thread::sleep_for(20ms);
}

TEST(PolicyCacheProcessWide, ReadsNothingForAKeyNeverRefreshed) {
  EXPECT_FALSE(cached_policy_for_key("sk-never-refreshed-key"));
}

}  // namespace
}  // namespace qm::policy
