#pragma once
// Shared pieces of the Codex configuration tests: a policy that validates, the provider block the
// edit writes, and placeholder filling for expected texts.
#include <optional>
#include <string>
#include <string_view>

#include "policy/policy.h"

namespace qm::config_sync::testing {

inline constexpr std::string_view kKey = "sk-test-0123456789abcdef";
inline constexpr std::string_view kDefaultModel = "gpt-5.1-codex";

// A policy that validate_policy accepts.
policy::Policy valid_policy();

// Replaces {BASE} by the built-in base URL, {KEY} by kKey and {MODEL} by kDefaultModel.
std::string fill(std::string_view text);

// "[model_providers.custom]" and its five key-values, each line ending in "\n".
std::string custom_block(std::string_view key = kKey);

}  // namespace qm::config_sync::testing
