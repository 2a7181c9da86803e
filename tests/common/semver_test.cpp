/*
 * Table tests of SemVer 2.0.0 parsing and of the order used to offer updates. Each accepted text
 * must print back unchanged. compare_for_update is checked both ways over pairs ordered by
 * precedence and, only on a tie, by build metadata, while compare_precedence ignores that
 * metadata.
 */
#include "common/semver.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

struct ParseCase {
  const char* text;
  bool valid;
};

class SemVerParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SemVerParse, AcceptsExactlySemVer2) {
  const auto& c = GetParam();
  auto v = parse_semver(c.text);
  EXPECT_EQ(v.has_value(), c.valid) << c.text;
  if (v) {
    // An exact round-trip keeps leading zeros in build metadata, such as 007.
    EXPECT_EQ(v->to_string(), c.text);
  }
}

// 18446744073709551615 is the largest 64-bit unsigned value and parses, but one more does not.
// Leading zeros are refused in core numbers and in numeric prerelease identifiers, as are empty
// identifiers, a leading v and a leading space.
INSTANTIATE_TEST_SUITE_P(
    Table, SemVerParse,
    ::testing::Values(ParseCase{"0.5.6", true}, ParseCase{"1.2.3-beta.1", true},
                      ParseCase{"1.2.3+build.007", true}, ParseCase{"1.2.3-rc.1+exp.sha.5114f85", true},
                      ParseCase{"1.0.0-x-y-z.--", true}, ParseCase{"18446744073709551615.0.0", true},
                      ParseCase{"18446744073709551616.0.0", false}, ParseCase{"1.2", false},
                      ParseCase{"1.2.3.4", false}, ParseCase{"01.2.3", false}, ParseCase{"1.2.3-01", false},
                      ParseCase{"1.2.3-", false}, ParseCase{"1.2.3+", false}, ParseCase{"1.2.3-a..b", false},
                      ParseCase{"1.2.3-a_b", false}, ParseCase{"v1.2.3", false}, ParseCase{" 1.2.3", false},
                      ParseCase{"", false}, ParseCase{"1.2.x", false}));

TEST(SemVer, StripsEveryLeadingV) {
  EXPECT_EQ(strip_leading_v("vv1.0.0"), "1.0.0");
  EXPECT_EQ(strip_leading_v("1.0.0"), "1.0.0");
  // A text of only v's becomes empty.
  EXPECT_EQ(strip_leading_v("vvv"), "");
}

struct OrderCase {
  const char* lower;
  const char* higher;
};

class UpdateOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(UpdateOrder, RanksAsTheOfferRuleSays) {
  auto a = parse_semver(GetParam().lower);
  auto b = parse_semver(GetParam().higher);
  ASSERT_TRUE(a && b);
  EXPECT_LT(compare_for_update(*a, *b), 0) << GetParam().lower << " < " << GetParam().higher;
  // The reverse order must give the opposite sign.
  EXPECT_GT(compare_for_update(*b, *a), 0);
}

// Numeric identifiers compare by value even past 64 bits. After a precedence tie, no metadata
// ranks lowest, numbers compare by value with +1 before +01, numbers come before text, text
// compares by byte value so B comes before a, and a shorter list comes before a longer one.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateOrder,
    ::testing::Values(
        // Precedence of SemVer 2.0.0.
        OrderCase{"1.0.0-alpha", "1.0.0-alpha.1"}, OrderCase{"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        OrderCase{"1.0.0-alpha.beta", "1.0.0-beta"}, OrderCase{"1.0.0-beta", "1.0.0-beta.2"},
        OrderCase{"1.0.0-beta.2", "1.0.0-beta.11"}, OrderCase{"1.0.0-beta.11", "1.0.0-rc.1"},
        OrderCase{"1.0.0-rc.1", "1.0.0"}, OrderCase{"0.5.6", "0.5.7-beta.1"},
        OrderCase{"0.5.6-rc.1", "0.5.6"}, OrderCase{"0.9.9", "0.10.0"},
        OrderCase{"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
        // Build metadata, only when everything else is equal.
        OrderCase{"0.5.6", "0.5.6+1"}, OrderCase{"0.5.6+1", "0.5.6+2"}, OrderCase{"0.5.6+2", "0.5.6+10"},
        OrderCase{"0.5.6+1", "0.5.6+01"}, OrderCase{"0.5.6+99", "0.5.6+a"}, OrderCase{"0.5.6+a", "0.5.6+b"},
        OrderCase{"0.5.6+B", "0.5.6+a"}, OrderCase{"0.5.6+a", "0.5.6+a.1"}, OrderCase{"0.5.6+zzz", "0.5.7+a"},
        OrderCase{"0.5.6-rc.1+9", "0.5.6"}));

TEST(SemVer, EqualVersionsAreNotNewer) {
  auto a = parse_semver("0.5.6+build.1");
  auto b = parse_semver("0.5.6+build.1");
  EXPECT_EQ(compare_for_update(*a, *b), 0);
  // compare_precedence ignores build metadata, so +1 and no metadata tie here, although
  // compare_for_update ranks them.
  EXPECT_EQ(compare_precedence(*parse_semver("0.5.6+1"), *parse_semver("0.5.6")), 0);
}

}  // namespace
}  // namespace qm
