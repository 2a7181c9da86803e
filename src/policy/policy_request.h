#pragma once
// The client policy request to the maker's API host.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "policy/policy.h"

namespace qm::policy {

// Where the policy is asked for and how. The program uses PolicyRequestDeps::system(): the
// built-in root URL, 3 s, 10 s, built-in roots.
struct PolicyRequestDeps {
  std::string root_url;  // "https://host[:port]", nothing after it
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds request_timeout{10000};
  std::string root_bundle_pem;  // empty: the built-in roots

  static PolicyRequestDeps system();
};

// Fetches, reads and validates the policy of `key`; none on every failure.
std::optional<Policy> fetch_client_policy_from(const PolicyRequestDeps& deps, std::string_view key);
std::optional<Policy> fetch_client_policy(std::string_view key);

}  // namespace qm::policy
