#pragma once
// The process-wide cache of the current key's validated policy, refreshed in the
// background on detached threads.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/poisonable_mutex.h"
#include "policy/policy.h"

namespace qm::policy {

// Asks for a refresh of the policy of `key`. Starts one only when the key differs
// from the cached one or the last start lies 300 s or more back. Never waits for
// the network.
void start_policy_refresh(std::string key);

// An independent copy of the cached policy when it belongs to `key`; never waits
// for a refresh that is under way.
std::optional<Policy> cached_policy_for_key(std::string_view key);

// The cache itself. The program uses one process-wide instance through the two
// functions above; tests build their own with a clock, a fetcher and a thread
// starter of their choosing.
// What the cache needs from outside. The program uses PolicyCacheDeps::system(): the
// steady clock, fetch_client_policy and std::thread.
struct PolicyCacheDeps {
  using Clock = std::chrono::steady_clock;
  std::function<Clock::time_point()> now;
  std::function<std::optional<Policy>(const std::string& key)> fetch;
  // Runs the task on a new detached thread; false (or an exception) when no
  // thread could be created.
  std::function<bool(std::function<void()> task)> spawn;

  static PolicyCacheDeps system();
};

class PolicyCache {
 public:
  using Clock = PolicyCacheDeps::Clock;

  explicit PolicyCache(PolicyCacheDeps deps = PolicyCacheDeps::system());
  PolicyCache(const PolicyCache&) = delete;
  PolicyCache& operator=(const PolicyCache&) = delete;

  void start_refresh(std::string key);
  std::optional<Policy> cached_for_key(std::string_view key);
  // The body of one refresh thread: fetches, then stores the result only if this
  // start is still the cache's latest for the same key.
  void refresh_task(const std::string& key, const std::string& fingerprint, Clock::time_point started);
  // The entry of a refresh thread: runs the task; an abnormal end just ends the thread.
  void refresh_thread_entry(const std::string& key, const std::string& fingerprint,
                            Clock::time_point started) noexcept;

  // True once a holder of the lock ended abnormally.
  bool damaged() const { return mutex_.poisoned(); }

 private:
  PolicyCacheDeps deps_;
  PoisonableMutex mutex_;
  std::string fingerprint_;
  std::optional<Policy> policy_;
  std::optional<Clock::time_point> refresh_started_;
};

}  // namespace qm::policy
