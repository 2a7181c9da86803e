#pragma once
// The usage meter's native side: one request for the stored key's usage, reduced
// to the one limit the page shows.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace qm::usage {

// What the page shows of the key's usage. Amounts are in US dollars.
struct UsageSummary {
  std::optional<double> remaining_usd;      // left under the chosen limit, or the wallet amount
  std::optional<double> remaining_percent;  // 0..100; none when no limit counts
  std::optional<double> today_usd;          // today's spending, 0 or more
  std::string basis;                        // what the remaining amount refers to; never empty
};

// Reads the stored key, asks the maker's usage endpoint and reduces the answer.
// Blocking; an error is a complete message for the user.
Result<UsageSummary> fetch_usage();

// Picks the tightest limit of a usage document (or the wallet balance when none
// counts) and today's spending. Never fails: unusable members are left out.
UsageSummary summarize_usage(const nlohmann::json& document);

// The page's answer: a compact object with "remaining_usd", "remaining_percent",
// "today_usd" and "basis" in this order, absent amounts written null.
std::string serialize_usage_summary(const UsageSummary& summary);

}  // namespace qm::usage
