#pragma once
// The strict reader of the usage service's answer.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm::usage {

// Reads `bytes` as exactly one JSON value in UTF-8, optionally followed by
// spaces, tabs, carriage returns and line feeds. Nothing when the bytes are not
// such a value, including a number too large for a double.
std::optional<nlohmann::json> parse_usage_document(std::string_view bytes);

// True when the root is an object whose "isValid" is the JSON boolean true.
bool usage_document_is_valid(const nlohmann::json& document);

}  // namespace qm::usage
