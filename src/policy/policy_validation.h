#pragma once
// The content test that every consumer runs before it trusts a policy.
#include <string>
#include <string_view>

#include "common/result.h"
#include "policy/policy.h"

namespace qm::policy {

// "https://" followed by the built-in API host, nothing after it.
std::string builtin_service_root_url();
// The root URL followed by "/v1".
std::string builtin_service_base_url();

// Success, or the first failing test's text.
Result<void> validate_policy(const Policy& policy);

}  // namespace qm::policy
