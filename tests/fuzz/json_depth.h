#pragma once
// Nesting depth of a JSON value, walked without recursion (fuzz inputs nest deeply).
#include <cstddef>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::fuzz {

inline std::size_t json_depth(const nlohmann::json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    ++depth;
    if (depth > deepest) deepest = depth;
    for (const auto& child : *value) pending.emplace_back(&child, depth);
  }
  return deepest;
}

}  // namespace qm::fuzz
