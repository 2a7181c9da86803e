#pragma once
// The check shared by the fuzz target and the generated-input tests: both operations run over any
// input, and the outcome is held against an independent TOML parser.
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace qm::config_sync::testing {

// Empty when the outcome is right: either the right error text, or texts that parse to exactly the
// values the edit must give, with a second run that changes nothing more after its first move.
// `edited`, when given, receives the text both edits of the first run made; empty when they refused.
std::string check_edit(std::string_view input, std::string* edited = nullptr);

// The independent parser's values of `text`; none when it refuses the text, or when the text is
// nested deeper than the editor takes (the parser recurses).
std::optional<toml::table> parse_toml(std::string_view text);

}  // namespace qm::config_sync::testing
