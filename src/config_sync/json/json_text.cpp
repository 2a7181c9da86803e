/*
 * Reads and writes JSON through nlohmann::json and compares values. Reading delegates to the
 * strict parser with repeated keys allowed. The two dump calls differ only in indentation, and
 * both pass ensure_ascii false, so non-ASCII text stays UTF-8. Equality walks both trees together
 * on a work stack and hands each pair of leaves to scalars_equal, which splits numbers into three
 * kinds.
 */
#include "config_sync/json/json_text.h"

#include "common/strict_json.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace qm::config_sync {
namespace {

enum class NumberKind { kNonNegative, kNegative, kOther };

// A signed integer that is not negative joins the unsigned ones, so 5 stored as signed and 5
// stored as unsigned both reach the uint64 comparison and are equal.
NumberKind number_kind(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return NumberKind::kNonNegative;
  if (v.is_number_integer())
    return v.get<std::int64_t>() < 0 ? NumberKind::kNegative : NumberKind::kNonNegative;
  return NumberKind::kOther;
}

bool scalars_equal(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number() && b.is_number()) {
    const NumberKind kind = number_kind(a);
    if (kind != number_kind(b)) return false;
    switch (kind) {
      case NumberKind::kNonNegative:
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
      case NumberKind::kNegative:
        return a.get<std::int64_t>() == b.get<std::int64_t>();
      case NumberKind::kOther:
        // Only two non-integers reach this branch, since mixed kinds were refused above; 1 and 1.0
        // therefore differ.
        return a.get<double>() == b.get<double>();
    }
    return false;
  }
  if (a.type() != b.type()) return false;
  if (a.is_string()) return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
  if (a.is_boolean()) return a.get<bool>() == b.get<bool>();
  // The types already match; among the remaining kinds, null is the only one that counts as equal
  // without further checks.
  return a.is_null();
}

}  // namespace

std::optional<nlohmann::json> parse_json_text(std::string_view bytes) {
  return parse_strict_json(bytes, StrictJsonRules{kMaxJsonDepth, /*refuse_repeated_keys=*/false});
}

std::string to_pretty_json(const nlohmann::json& value) { return value.dump(2, ' ', false); }

std::string to_compact_json(const nlohmann::json& value) { return value.dump(-1, ' ', false); }

bool json_values_equal(const nlohmann::json& a, const nlohmann::json& b) {
  // Walked with an explicit stack: the values may come from outside and be deeply nested.
  std::vector<std::pair<const nlohmann::json*, const nlohmann::json*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x->is_array()) {
      // Pairs are pushed instead of recursed into, so nesting depth costs heap memory rather than
      // stack. The order of visiting does not matter, because any mismatch returns false at once.
      if (!y->is_array() || x->size() != y->size()) return false;
      for (std::size_t i = 0; i < x->size(); ++i) pending.emplace_back(&(*x)[i], &(*y)[i]);
    } else if (x->is_object()) {
      if (!y->is_object() || x->size() != y->size()) return false;
      for (auto it = x->begin(); it != x->end(); ++it) {
        auto other = y->find(it.key());
        if (other == y->end()) return false;
        // Members are matched by name, so member order never affects the result; equal sizes plus
        // every name found means both objects hold the same names.
        pending.emplace_back(&*it, &*other);
      }
    } else if (!scalars_equal(*x, *y)) {
      return false;
    }
  }
  return true;
}

}  // namespace qm::config_sync
