#pragma once
// Policy documents for the tests: a valid one and ways to bend it.
#include <string>

#include <nlohmann/json.hpp>

#include "policy/policy.h"

namespace qm::policy::test {

// A valid policy document (object form, members in declared order) as a value
// that tests can change before writing it out.
nlohmann::ordered_json valid_document();
// valid_document() written compactly.
std::string valid_text();
// The record that valid_text() reads into.
Policy valid_policy();

}  // namespace qm::policy::test
