// The reduction of a usage document to the one limit with the least money left.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "usage/usage.h"

namespace qm::usage {
namespace {

constexpr std::string_view kQuotaLabel = "总额度";
constexpr std::string_view kFiveHourLabel = "5 小时限额";
constexpr std::string_view kDailyLabel = "日限额";
constexpr std::string_view kWeeklyLabel = "周限额";
constexpr std::string_view kMonthlyLabel = "月限额";
constexpr std::string_view kOtherWindowLabel = "当前限额";
constexpr std::string_view kWalletLabel = "钱包余额（未设置总额度）";

struct Candidate {
  double remaining;  // clamped into 0..limit
  double limit;      // finite and above 0
  std::string_view label;
};

// A member of an object; nothing for a missing member or a value that is not an object.
const nlohmann::json* member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

// A member that is a JSON number with a finite value as a double; text never counts.
std::optional<double> number_member(const nlohmann::json& value, std::string_view name) {
  const nlohmann::json* found = member(value, name);
  if (found == nullptr || !found->is_number()) return std::nullopt;
  double number = found->get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// Adds a candidate when the limit counts and is above 0 and the remaining counts;
// the test looks at the values as given, the candidate keeps the remaining clamped.
void add_candidate(std::vector<Candidate>& candidates, std::optional<double> limit,
                   std::optional<double> remaining, std::string_view label) {
  if (!limit || !(*limit > 0.0) || !remaining) return;
  double clamped = *remaining;
  if (clamped < 0.0) clamped = 0.0;
  if (clamped > *limit) clamped = *limit;
  candidates.push_back(Candidate{clamped, *limit, label});
}

std::string_view window_label(const nlohmann::json& element) {
  const nlohmann::json* window = member(element, "window");
  if (window == nullptr || !window->is_string()) return kOtherWindowLabel;
  const auto& text = window->get_ref<const std::string&>();
  if (text == "5h") return kFiveHourLabel;
  if (text == "1d") return kDailyLabel;
  if (text == "7d") return kWeeklyLabel;
  return kOtherWindowLabel;
}

std::vector<Candidate> collect_candidates(const nlohmann::json& document) {
  std::vector<Candidate> candidates;

  static const nlohmann::json kNothing;
  const nlohmann::json* quota = member(document, "quota");
  const nlohmann::json& quota_value = quota != nullptr ? *quota : kNothing;
  add_candidate(candidates, number_member(quota_value, "limit"), number_member(quota_value, "remaining"),
                kQuotaLabel);

  if (const nlohmann::json* rate_limits = member(document, "rate_limits");
      rate_limits != nullptr && rate_limits->is_array()) {
    for (const nlohmann::json& element : *rate_limits) {
      add_candidate(candidates, number_member(element, "limit"), number_member(element, "remaining"),
                    window_label(element));
    }
  }

  const nlohmann::json* subscription = member(document, "subscription");
  const nlohmann::json& subscription_value = subscription != nullptr ? *subscription : kNothing;
  struct Period {
    std::string_view limit_key;
    std::string_view usage_key;
    std::string_view label;
  };
  static constexpr Period kPeriods[] = {
      {"daily_limit_usd", "daily_usage_usd", kDailyLabel},
      {"weekly_limit_usd", "weekly_usage_usd", kWeeklyLabel},
      {"monthly_limit_usd", "monthly_usage_usd", kMonthlyLabel},
  };
  for (const Period& period : kPeriods) {
    std::optional<double> limit = number_member(subscription_value, period.limit_key);
    std::optional<double> usage = number_member(subscription_value, period.usage_key);
    // The limit and the usage must both count; their difference is then clamped.
    std::optional<double> remaining;
    if (limit && usage) remaining = *limit - *usage;
    add_candidate(candidates, limit, remaining, period.label);
  }
  return candidates;
}

// The IEEE 754 total order on doubles (only finite values reach here, but the
// mapping orders every value, -0 before +0).
std::int64_t total_order_key(double value) {
  std::int64_t bits;
  static_assert(sizeof(bits) == sizeof(value));
  std::memcpy(&bits, &value, sizeof(bits));
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

// A wallet amount or today's spending: below 0, and -0, become 0.
std::optional<double> non_negative(std::optional<double> value) {
  if (value && (*value < 0.0 || (*value == 0.0 && std::signbit(*value)))) return 0.0;
  return value;
}

}  // namespace

UsageSummary summarize_usage(const nlohmann::json& document) {
  UsageSummary summary;
  std::vector<Candidate> candidates = collect_candidates(document);

  if (!candidates.empty()) {
    const Candidate* winner = &candidates.front();
    for (const Candidate& candidate : candidates) {
      // Strictly smaller only, so the first found wins among equals.
      if (total_order_key(candidate.remaining) < total_order_key(winner->remaining)) winner = &candidate;
    }
    summary.remaining_usd = winner->remaining;
    summary.remaining_percent = winner->remaining / winner->limit * 100.0;
    summary.basis = std::string(winner->label);
  } else {
    std::optional<double> wallet = number_member(document, "balance");
    if (!wallet) wallet = number_member(document, "remaining");
    summary.remaining_usd = non_negative(wallet);
    summary.basis = std::string(kWalletLabel);
  }

  const nlohmann::json* usage = member(document, "usage");
  const nlohmann::json* today = usage != nullptr ? member(*usage, "today") : nullptr;
  if (today != nullptr) summary.today_usd = non_negative(number_member(*today, "actual_cost"));
  return summary;
}

std::string serialize_usage_summary(const UsageSummary& summary) {
  // Built by hand so the key order is fixed; numbers are written by the JSON
  // library (shortest text that reads back to the same double).
  auto amount = [](const std::optional<double>& value) -> std::string {
    if (!value || !std::isfinite(*value)) return "null";
    return nlohmann::json(*value).dump();
  };
  std::string text = "{\"remaining_usd\":";
  text += amount(summary.remaining_usd);
  text += ",\"remaining_percent\":";
  text += amount(summary.remaining_percent);
  text += ",\"today_usd\":";
  text += amount(summary.today_usd);
  text += ",\"basis\":";
  text += nlohmann::json(summary.basis).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text += '}';
  return text;
}

}  // namespace qm::usage
