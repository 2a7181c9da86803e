#pragma once
// The check shared by the fuzz target and the generated-input tests: both operations run over any
// input, and the outcome is held against an independent TOML parser.
#include <string>
#include <string_view>

namespace qm::config_sync::testing {

// Empty when the outcome is right: either the right error text, or texts that parse to exactly the
// values the edit must give, with a second run that changes nothing more after its first move.
std::string check_edit(std::string_view input);

}  // namespace qm::config_sync::testing
