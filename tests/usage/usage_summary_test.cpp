// The reduction of usage documents and the page's JSON form of the result.
#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/foreign_numeric_locale.h"
#include "usage/usage.h"
#include "usage/usage_document.h"

namespace qm::usage {
namespace {

// One row of the reduction table: a gtest-safe name, the JSON document given to summarize_usage,
// and the exact text its serialized summary must equal.
struct ReductionCase {
  // Becomes the instance name through the lambda at instantiation, so each must be unique and hold
  // only letters, digits or underscores.
  const char* name;
  const char* document;
  const char* expected;  // serialize_usage_summary of the result
};

// The basis the cases expect whenever no quota, rate limit or subscription entry gives a usable
// limit, whether a balance was found or no amount at all.
constexpr const char* kWallet = "钱包余额（未设置总额度）";

// Joins the parts verbatim in the order remaining_usd, remaining_percent, today_usd, basis; the
// numbers must already be JSON text such as "null" or "2.5", and basis must already be escaped, as
// the escaping test passes its expected form.
std::string expected_json(const char* remaining, const char* percent, const char* today, const char* basis) {
  return std::string("{\"remaining_usd\":") + remaining + ",\"remaining_percent\":" + percent +
         ",\"today_usd\":" + today + ",\"basis\":\"" + basis + "\"}";
}

class ReductionTest : public ::testing::TestWithParam<ReductionCase> {};

// Compares whole strings, so key order, the trailing .0 on whole numbers, null for absent values
// and the basis label are all checked at once; the document is printed on failure.
TEST_P(ReductionTest, ReducesToTheTightestLimit) {
  const ReductionCase& c = GetParam();
  // parse throws on malformed text, so every document in the table must be valid JSON; a root
  // array is valid and is expected to give no amount at all.
  nlohmann::json document = nlohmann::json::parse(c.document);
  // The negative-zero rows show -0.0 counting as below 0.0: a rate limit at -0.0 beats a quota at
  // 0.0, and a quota at -0.0 beats a rate limit of -3 clamped to 0.0, while a balance or spending
  // of -0.0 is written 0.0.
  EXPECT_EQ(serialize_usage_summary(summarize_usage(document)), c.expected) << c.document;
}

const ReductionCase kReductionCases[] = {
    {"QuotaOnly", R"({"quota":{"limit":50,"remaining":12.5}})",
     "{\"remaining_usd\":12.5,\"remaining_percent\":25.0,\"today_usd\":null,\"basis\":\"总额度\"}"},
    {"PercentIsDividedThenMultiplied", R"({"quota":{"limit":3,"remaining":1}})",
     "{\"remaining_usd\":1.0,\"remaining_percent\":33.33333333333333,\"today_usd\":null,\"basis\":"
     "\"总额度\"}"},
    {"RemainingAboveLimitIsClamped", R"({"quota":{"limit":100,"remaining":150}})",
     "{\"remaining_usd\":100.0,\"remaining_percent\":100.0,\"today_usd\":null,\"basis\":\"总额度\"}"},
    {"NegativeRemainingIsClamped", R"({"quota":{"limit":100,"remaining":-5}})",
     "{\"remaining_usd\":0.0,\"remaining_percent\":0.0,\"today_usd\":null,\"basis\":\"总额度\"}"},
    {"ZeroLimitIsNoCandidate", R"({"quota":{"limit":0,"remaining":0},"balance":4})",
     "{\"remaining_usd\":4.0,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"NegativeLimitIsNoCandidate", R"({"quota":{"limit":-10,"remaining":-20},"balance":4})",
     "{\"remaining_usd\":4.0,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"TextLimitIsNoCandidate", R"({"quota":{"limit":"50","remaining":10},"balance":4})",
     "{\"remaining_usd\":4.0,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"LimitWithoutRemainingIsNoCandidate", R"({"quota":{"limit":50},"balance":4})",
     "{\"remaining_usd\":4.0,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"TextRemainingIsNoCandidate", R"({"quota":{"limit":50,"remaining":"10"}})",
     "{\"remaining_usd\":null,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"QuotaNotAnObject", R"({"quota":[50,10],"balance":1})",
     "{\"remaining_usd\":1.0,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"TinyPositiveLimitCounts", R"({"quota":{"limit":5e-324,"remaining":1}})",
     "{\"remaining_usd\":5e-324,\"remaining_percent\":100.0,\"today_usd\":null,\"basis\":\"总额度\"}"},
    {"EqualRemainingFirstWins",
     R"({"rate_limits":[{"window":"5h","limit":10,"remaining":4},{"window":"7d","limit":50,"remaining":4}]})",
     "{\"remaining_usd\":4.0,\"remaining_percent\":40.0,\"today_usd\":null,\"basis\":\"5 小时限额\"}"},
    {"SmallestRemainingWins",
     R"({"rate_limits":[{"window":"5h","limit":10,"remaining":4},{"window":"7d","limit":50,"remaining":3}]})",
     "{\"remaining_usd\":3.0,\"remaining_percent\":6.0,\"today_usd\":null,\"basis\":\"周限额\"}"},
    {"WindowOneDay", R"({"rate_limits":[{"window":"1d","limit":8,"remaining":2}]})",
     "{\"remaining_usd\":2.0,\"remaining_percent\":25.0,\"today_usd\":null,\"basis\":\"日限额\"}"},
    {"WindowUpperCase", R"({"rate_limits":[{"window":"5H","limit":8,"remaining":2}]})",
     "{\"remaining_usd\":2.0,\"remaining_percent\":25.0,\"today_usd\":null,\"basis\":\"当前限额\"}"},
    {"WindowWithSpace", R"({"rate_limits":[{"window":"5 h","limit":8,"remaining":2}]})",
     "{\"remaining_usd\":2.0,\"remaining_percent\":25.0,\"today_usd\":null,\"basis\":\"当前限额\"}"},
    {"WindowNumber", R"({"rate_limits":[{"window":5,"limit":8,"remaining":2}]})",
     "{\"remaining_usd\":2.0,\"remaining_percent\":25.0,\"today_usd\":null,\"basis\":\"当前限额\"}"},
    {"WindowMissing", R"({"rate_limits":[{"limit":8,"remaining":2}]})",
     "{\"remaining_usd\":2.0,\"remaining_percent\":25.0,\"today_usd\":null,\"basis\":\"当前限额\"}"},
    {"RateLimitsObjectAddsNothing", R"({"rate_limits":{"window":"5h","limit":8,"remaining":2},"balance":9})",
     "{\"remaining_usd\":9.0,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"NonObjectElementSkipped", R"({"rate_limits":[7,"x",null,{"window":"7d","limit":8,"remaining":2}]})",
     "{\"remaining_usd\":2.0,\"remaining_percent\":25.0,\"today_usd\":null,\"basis\":\"周限额\"}"},
    {"InvalidElementDoesNotEndTheScan",
     R"({"rate_limits":[{"window":"5h","limit":0,"remaining":0},{"window":"1d","limit":8,"remaining":6}]})",
     "{\"remaining_usd\":6.0,\"remaining_percent\":75.0,\"today_usd\":null,\"basis\":\"日限额\"}"},
    {"SubscriptionOverusedDayWins",
     R"({"subscription":{"daily_limit_usd":10,"daily_usage_usd":12,"weekly_limit_usd":50,"weekly_usage_usd":20}})",
     "{\"remaining_usd\":0.0,\"remaining_percent\":0.0,\"today_usd\":null,\"basis\":\"日限额\"}"},
    {"SubscriptionNegativeUsageGivesLimit",
     R"({"subscription":{"weekly_limit_usd":50,"weekly_usage_usd":-20}})",
     "{\"remaining_usd\":50.0,\"remaining_percent\":100.0,\"today_usd\":null,\"basis\":\"周限额\"}"},
    {"SubscriptionMonthlyWithoutUsage", R"({"subscription":{"monthly_limit_usd":100},"balance":2})",
     "{\"remaining_usd\":2.0,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"SubscriptionMonthly", R"({"subscription":{"monthly_limit_usd":100,"monthly_usage_usd":75.5}})",
     "{\"remaining_usd\":24.5,\"remaining_percent\":24.5,\"today_usd\":null,\"basis\":\"月限额\"}"},
    {"SubscriptionDifferenceInDoubles", R"({"subscription":{"daily_limit_usd":0.3,"daily_usage_usd":0.1}})",
     "{\"remaining_usd\":0.19999999999999998,\"remaining_percent\":66.66666666666666,\"today_usd\":null,"
     "\"basis\":\"日限额\"}"},
    {"QuotaBeforeSubscriptionOnTie",
     R"({"subscription":{"weekly_limit_usd":20,"weekly_usage_usd":15},"quota":{"limit":10,"remaining":5}})",
     "{\"remaining_usd\":5.0,\"remaining_percent\":50.0,\"today_usd\":null,\"basis\":\"总额度\"}"},
    {"RateLimitBeforeSubscriptionOnTie",
     R"({"subscription":{"daily_limit_usd":20,"daily_usage_usd":20},"rate_limits":[{"window":"5h","limit":10,"remaining":0}]})",
     "{\"remaining_usd\":0.0,\"remaining_percent\":0.0,\"today_usd\":null,\"basis\":\"5 小时限额\"}"},
    {"NegativeZeroComesBeforeZero",
     R"({"quota":{"limit":10,"remaining":0.0},"rate_limits":[{"window":"1d","limit":8,"remaining":-0.0}]})",
     "{\"remaining_usd\":-0.0,\"remaining_percent\":-0.0,\"today_usd\":null,\"basis\":\"日限额\"}"},
    {"RemainingClampedFromBelowIsPositiveZero",
     R"({"quota":{"limit":10,"remaining":-0.0},"rate_limits":[{"window":"1d","limit":8,"remaining":-3}]})",
     "{\"remaining_usd\":-0.0,\"remaining_percent\":-0.0,\"today_usd\":null,\"basis\":\"总额度\"}"},
    {"BalanceOnly", R"({"balance":7.25})",
     "{\"remaining_usd\":7.25,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"BalanceTextFallsBackToRemaining", R"({"balance":"7.25","remaining":3})",
     "{\"remaining_usd\":3.0,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"BalanceBeforeRemaining", R"({"balance":1.5,"remaining":3})",
     "{\"remaining_usd\":1.5,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"NegativeBalanceIsZero", R"({"balance":-2})",
     "{\"remaining_usd\":0.0,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"NegativeZeroBalanceIsZero", R"({"balance":-0.0})",
     "{\"remaining_usd\":0.0,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"NoAmountAtAll", R"({"isValid":true})",
     "{\"remaining_usd\":null,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"QuotaDecidesOverBalance", R"({"quota":{"limit":10,"remaining":2},"balance":1000})",
     "{\"remaining_usd\":2.0,\"remaining_percent\":20.0,\"today_usd\":null,\"basis\":\"总额度\"}"},
    {"TodaysSpending", R"({"usage":{"today":{"actual_cost":1.25}}})",
     "{\"remaining_usd\":null,\"remaining_percent\":null,\"today_usd\":1.25,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"NegativeSpendingIsZero", R"({"usage":{"today":{"actual_cost":-0.3}}})",
     "{\"remaining_usd\":null,\"remaining_percent\":null,\"today_usd\":0.0,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"NegativeZeroSpendingIsZero", R"({"usage":{"today":{"actual_cost":-0.0}}})",
     "{\"remaining_usd\":null,\"remaining_percent\":null,\"today_usd\":0.0,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"TextSpendingIsNull", R"({"usage":{"today":{"actual_cost":"1"}}})",
     "{\"remaining_usd\":null,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"NullSpendingIsNull", R"({"usage":{"today":{"actual_cost":null}}})",
     "{\"remaining_usd\":null,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"SpendingBesideALimit", R"({"quota":{"limit":4,"remaining":1},"usage":{"today":{"actual_cost":3}}})",
     "{\"remaining_usd\":1.0,\"remaining_percent\":25.0,\"today_usd\":3.0,\"basis\":\"总额度\"}"},
    {"MemberNamesAreCaseSensitive", R"({"Quota":{"limit":4,"remaining":1},"Balance":3,"BALANCE":2})",
     "{\"remaining_usd\":null,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"BooleanIsNotANumber", R"({"quota":{"limit":true,"remaining":1},"balance":true,"remaining":false})",
     "{\"remaining_usd\":null,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
    {"LargeIntegerIsConverted", R"({"balance":18446744073709551615})",
     "{\"remaining_usd\":1.8446744073709552e+19,\"remaining_percent\":null,\"today_usd\":null,"
     "\"basis\":\"钱包余额（未设置总额度）\"}"},
    {"RootArray", R"([{"quota":{"limit":4,"remaining":1}}])",
     "{\"remaining_usd\":null,\"remaining_percent\":null,\"today_usd\":null,\"basis\":"
     "\"钱包余额（未设置总额度）\"}"},
};

// The fourth argument names each instance after its row, so a failure reports which document
// broke.
INSTANTIATE_TEST_SUITE_P(Documents, ReductionTest, ::testing::ValuesIn(kReductionCases),
                         [](const ::testing::TestParamInfo<ReductionCase>& info) { return info.param.name; });

// Pins the order of operations: 1.0 / 3.0 * 100.0 gives 33.33333333333333 while 100.0 / 3.0 gives
// 33.333333333333336, one unit in the last place higher, so computing the percent the other way
// round fails the second check.
TEST(UsageSummaryTest, PercentIsExactlyTheQuotientTimesHundred) {
  UsageSummary summary = summarize_usage(nlohmann::json::parse(R"({"quota":{"limit":3,"remaining":1}})"));
  // ASSERT stops the test before the empty optional would be dereferenced.
  ASSERT_TRUE(summary.remaining_percent.has_value());
  EXPECT_EQ(*summary.remaining_percent, 1.0 / 3.0 * 100.0);
  EXPECT_NE(*summary.remaining_percent, 100.0 / 3.0);
}

TEST(UsageSummaryTest, SerializedNumbersReadBackExactly) {
  // Fields go in the order remaining_usd, remaining_percent, today_usd, basis; 0.1 + 0.2 is
  // 0.30000000000000004 and needs 17 significant digits, so a writer that rounds shorter would
  // read back a different double.
  UsageSummary summary{0.1 + 0.2, 1.0 / 3.0 * 100.0, 1e-7, "总额度"};
  nlohmann::json read = nlohmann::json::parse(serialize_usage_summary(summary));
  EXPECT_EQ(read["remaining_usd"].get<double>(), 0.1 + 0.2);
  EXPECT_EQ(read["remaining_percent"].get<double>(), 1.0 / 3.0 * 100.0);
  EXPECT_EQ(read["today_usd"].get<double>(), 1e-7);
}

// Absent values are written null rather than dropped, and 50.0 and 0.0 keep their .0, so every
// output carries all four keys in one fixed order.
TEST(UsageSummaryTest, AllKeysAlwaysPresentInOrder) {
  EXPECT_EQ(serialize_usage_summary(UsageSummary{std::nullopt, std::nullopt, std::nullopt, kWallet}),
            expected_json("null", "null", "null", kWallet));
  EXPECT_EQ(serialize_usage_summary(UsageSummary{2.5, 50.0, 0.0, "日限额"}),
            expected_json("2.5", "50.0", "0.0", "日限额"));
}

// JSON has no literal for NaN or infinity, so NaN, +HUGE_VAL and -HUGE_VAL are each expected as
// null, just like an empty optional.
TEST(UsageSummaryTest, NonFiniteAmountsAreWrittenNull) {
  UsageSummary summary{std::nan(""), HUGE_VAL, -HUGE_VAL, "当前限额"};
  EXPECT_EQ(serialize_usage_summary(summary), expected_json("null", "null", "null", "当前限额"));
}

// The label's quote and backslash must each come out preceded by a backslash, so the label cannot
// end the JSON string early.
TEST(UsageSummaryTest, BasisIsEscapedAsAJsonString) {
  UsageSummary summary{std::nullopt, std::nullopt, std::nullopt, "a\"b\\c"};
  EXPECT_EQ(serialize_usage_summary(summary), expected_json("null", "null", "null", "a\\\"b\\\\c"));
}

// The toolkit sets the locale from the environment; a usage of 12.75 reads and is written as
// 12.75 also where the decimal point is not ".".
TEST(UsageNumbers, ReadAndWriteTheSameWhereTheDecimalPointIsNotADot) {
  // Held for the whole test so both reading and writing happen under a locale whose decimal point
  // is not a dot.
  testing::ForeignNumericLocale locale;
  // Skips rather than fails where no such locale can be set, reporting why.
  if (!locale.active()) GTEST_SKIP() << locale.reason();
  // Goes through parse_usage_document, the text entry point returning an optional, so the reading
  // of 12.75 is exposed to the locale as well as the writing.
  const std::optional<nlohmann::json> document =
      parse_usage_document(R"({"isValid":true,"quota":{"limit":51,"remaining":12.75}})");
  ASSERT_TRUE(document.has_value());
  // 12.75 / 51 * 100 is exactly 25.0, so any locale effect would show as a wrong amount or a lost
  // .0 rather than as rounding noise.
  EXPECT_EQ(serialize_usage_summary(summarize_usage(*document)),
            "{\"remaining_usd\":12.75,\"remaining_percent\":25.0,\"today_usd\":null,\"basis\":\"总额度\"}");
}

}  // namespace
}  // namespace qm::usage
