#pragma once
// JSON as the configuration sync reads and writes it: a strict reader, the two output forms
// (members of every object in ascending byte order, which nlohmann::json's map keeps) and
// value equality that tells integers from other numbers.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm::config_sync {

// One JSON document in UTF-8, nested at most 128 levels deep (deeper documents read as
// damaged, so that no later walk over them can exhaust the stack), with only spaces, tabs,
// line feeds and carriage returns around the value; a byte-order mark is not skipped and a
// NUL byte is refused wherever it stands. A repeated member name keeps its last value. None
// for anything else.
std::optional<nlohmann::json> parse_json_text(std::string_view bytes);

// Every member and element on a line of its own, two spaces per level, no final line break.
std::string to_pretty_json(const nlohmann::json& value);
// The same content without white space outside strings.
std::string to_compact_json(const nlohmann::json& value);

// Equality of JSON values: the same kind; numbers of the same kind (non-negative integer,
// negative integer, other number) and value, so 1 and 1.0 differ; arrays in order; objects
// with the same members in any order.
bool json_values_equal(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace qm::config_sync
