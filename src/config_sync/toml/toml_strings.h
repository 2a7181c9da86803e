#pragma once
// How the editor writes keys and texts; used by the document and looked at by the tests.
#include <string>
#include <string_view>

namespace qm::config_sync::detail {

// A text written as a TOML string in the first form that can hold it: basic, literal,
// multi-line basic, multi-line literal, else a basic string with escapes.
std::string render_string(std::string_view text);

// A key written bare when it consists of ASCII letters, digits, "_" and "-", else quoted.
std::string render_key(std::string_view key);

}  // namespace qm::config_sync::detail
