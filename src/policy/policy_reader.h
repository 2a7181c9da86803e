#pragma once
// The strict reader of the maker's client policy document.
#include <optional>
#include <string_view>

#include "policy/policy.h"

namespace qm::policy {

// Reads one whole body as a policy document: an object with exactly the six
// fields, or an array of the six in declared order, with only space, tab, LF and
// CR around it. Any other document gives none; the reason is never shown to
// anybody, so none is all the caller gets.
std::optional<Policy> deserialize_policy(std::string_view json);

}  // namespace qm::policy
