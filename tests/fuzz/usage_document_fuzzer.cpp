// The usage service's answer: an accepted document reads back equal from its own text, and the
// summary the page gets is one JSON object of valid UTF-8 with amounts in their ranges.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/unicode.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/json_depth.h"
#include "usage/usage.h"
#include "usage/usage_document.h"

namespace {

using nlohmann::json;
using qm::fuzz::require;

// Writing a value out recurses; deeper documents are only read and summarised.
constexpr std::size_t kWrittenDepthLimit = 2000;

void require_summary_in_range(const qm::usage::UsageSummary& summary) {
  require(!summary.basis.empty(), "summary without a basis");
  if (summary.remaining_usd) require(*summary.remaining_usd >= 0, "remaining amount below zero");
  if (summary.remaining_percent) {
    require(*summary.remaining_percent >= 0 && *summary.remaining_percent <= 100,
            "remaining percentage outside 0..100");
  }
  if (summary.today_usd) require(*summary.today_usd >= 0, "today's spending below zero");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto document = qm::usage::parse_usage_document(bytes);
  if (!document) return 0;
  require(bytes.find('\0') == std::string_view::npos, "accepted a text with a NUL byte");
  (void)qm::usage::usage_document_is_valid(*document);

  const qm::usage::UsageSummary summary = qm::usage::summarize_usage(*document);
  require_summary_in_range(summary);
  const std::string answer = qm::usage::serialize_usage_summary(summary);
  require(qm::unicode::is_valid_utf8(answer), "answer is not valid UTF-8");
  const json answer_value = json::parse(answer, nullptr, false);
  require(answer_value.is_object() && answer_value.size() == 4, "answer is not a four-member object");

  if (qm::fuzz::json_depth(*document) <= kWrittenDepthLimit) {
    const auto again = qm::usage::parse_usage_document(document->dump());
    require(again.has_value(), "refused its own document written out");
    require(*again == *document, "document changed on the way through its text");
  }
  return 0;
}
