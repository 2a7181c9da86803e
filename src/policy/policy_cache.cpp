#include "policy/policy_cache.h"

#include <system_error>
#include <thread>
#include <utility>

#include "policy/policy_request.h"
#include "settings/api_key.h"

namespace qm::policy {
namespace {

constexpr auto kRefreshInterval = std::chrono::seconds(300);

// Created on first use and never destroyed: detached refresh threads may still
// be running while the process ends.
PolicyCache& process_cache() {
  static PolicyCache* const cache = new PolicyCache();
  return *cache;
}

}  // namespace

PolicyCacheDeps PolicyCacheDeps::system() {
  PolicyCacheDeps deps;
  deps.now = [] { return Clock::now(); };
  deps.fetch = [](const std::string& key) { return fetch_client_policy(key); };
  deps.spawn = [](std::function<void()> task) {
    std::thread(std::move(task)).detach();
    return true;
  };
  return deps;
}

PolicyCache::PolicyCache(PolicyCacheDeps deps) : deps_(std::move(deps)) {}

void PolicyCache::start_refresh(std::string key) {
  // Hashing and reading the clock happen before the lock is taken.
  std::string fingerprint = settings::compute_key_fingerprint(key);
  const Clock::time_point started = deps_.now();
  {
    PoisonGuard guard(mutex_);
    if (mutex_.poisoned()) return;
    if (refresh_started_ && fingerprint_ == fingerprint) {
      const Clock::time_point now = deps_.now();
      // A clock that seems to go back counts as no time elapsed.
      const auto elapsed = now > *refresh_started_ ? now - *refresh_started_ : Clock::duration::zero();
      if (elapsed < kRefreshInterval) return;
    }
    fingerprint_ = fingerprint;
    policy_.reset();
    refresh_started_ = started;
  }
  // No lock is held while the thread is created. When no thread can be made the
  // cache keeps what was just written (no policy until a later start) and the
  // caller goes on: a missing policy is an ordinary state for every reader.
  try {
    deps_.spawn([this, key = std::move(key), fingerprint = std::move(fingerprint), started] {
      refresh_thread_entry(key, fingerprint, started);
    });
  } catch (const std::exception&) {
  }
}

void PolicyCache::refresh_task(const std::string& key, const std::string& fingerprint,
                               Clock::time_point started) {
  std::optional<Policy> result = deps_.fetch(key);
  PoisonGuard guard(mutex_);
  if (mutex_.poisoned()) return;
  // Only the latest start for the cache's key may store; a later start or another
  // key has taken over otherwise.
  if (fingerprint_ == fingerprint && refresh_started_ && *refresh_started_ == started) {
    policy_ = std::move(result);
  }
}

void PolicyCache::refresh_thread_entry(const std::string& key, const std::string& fingerprint,
                                       Clock::time_point started) noexcept {
  try {
    refresh_task(key, fingerprint, started);
  } catch (...) {
    // Nobody waits for this thread or looks at its outcome.
  }
}

std::optional<Policy> PolicyCache::cached_for_key(std::string_view key) {
  PoisonGuard guard(mutex_);
  if (mutex_.poisoned()) return std::nullopt;
  if (settings::compute_key_fingerprint(key) != fingerprint_ || !policy_) return std::nullopt;
  return *policy_;  // a deep copy: the catalog tree is copied whole
}

void start_policy_refresh(std::string key) { process_cache().start_refresh(std::move(key)); }

std::optional<Policy> cached_policy_for_key(std::string_view key) {
  return process_cache().cached_for_key(key);
}

}  // namespace qm::policy
