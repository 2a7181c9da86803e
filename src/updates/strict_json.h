#pragma once
// JSON reading that refuses what a lenient reader would guess at: a text that is not
// exactly one JSON value, and an object that names the same key twice.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm::updates {

std::optional<nlohmann::json> parse_strict_json(std::string_view text);

}  // namespace qm::updates
