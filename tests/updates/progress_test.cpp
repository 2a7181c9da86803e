/*
 * Tests download progress reporting and the small JSON payloads sent to the app. DownloadProgress
 * sends one "update-progress" event to a RecordingApp for each chunk. The percent comes from the
 * bytes received so far against the total, and is null when the total is unknown or zero. The
 * remaining tests check that the byte counter saturates, the key order of the progress and
 * update-info JSON, and the Content-Length parser.
 */
#include <limits>

#include <gtest/gtest.h>

#include "test_doubles.h"
#include "updates/package_download.h"
#include "updates/update_check.h"
#include "updates/update_install.h"

namespace qm::updates {
namespace {

struct PercentCase {
  std::vector<std::uint64_t> chunks;
  std::optional<std::uint64_t> total;
  std::vector<std::optional<int>> percents;
};
class DownloadPercents : public ::testing::TestWithParam<PercentCase> {};

// Even a zero-length chunk produces one event. The expected payloads come from the same payload
// function, so only the percent values and the phase are under test.
TEST_P(DownloadPercents, OneEventPerChunk) {
  test::RecordingApp app;
  DownloadProgress progress(app);
  for (auto length : GetParam().chunks) progress.on_download_chunk(length, GetParam().total);
  std::vector<std::string> expected;
  for (auto p : GetParam().percents)
    expected.push_back(detail::update_progress_payload(p, kPhaseDownloading));
  EXPECT_EQ(app.payloads_of("update-progress"), expected);
}

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
// 300+300+300+100 of 1000 gives 30, 60, 90, 100. Thirds give 33 and 66, so the percent truncates
// rather than rounds. Bytes past the total (1200 of 500, or kMax+5) are capped at 100.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadPercents,
    ::testing::Values(
        PercentCase{{300, 300, 300, 100}, 1000, {30, 60, 90, 100}}, PercentCase{{1, 1, 1}, 3, {33, 66, 100}},
        PercentCase{{29}, 100, {28}},  // 29 / 100 * 100 is just under 29 in double precision
        PercentCase{{0, 0}, 10, {0, 0}}, PercentCase{{300, 300}, std::nullopt, {std::nullopt, std::nullopt}},
        PercentCase{{300}, 0, {std::nullopt}}, PercentCase{{400, 400, 400}, 500, {80, 100, 100}},
        PercentCase{{kMax, 5}, kMax, {100, 100}}));

// kMax-1 plus 10 would wrap round to 8, but the counter stays at kMax.
TEST(DownloadPercents, TheCounterSaturates) {
  test::RecordingApp app;
  DownloadProgress progress(app);
  progress.on_download_chunk(kMax - 1, std::nullopt);
  progress.on_download_chunk(10, std::nullopt);
  EXPECT_EQ(progress.received(), kMax);
}

TEST(ProgressPayload, KeysAreSorted) {
  EXPECT_EQ(detail::update_progress_payload(30, "下载更新"), R"({"percent":30,"phase":"下载更新"})");
  EXPECT_EQ(detail::update_progress_payload(std::nullopt, "安装更新"),
            R"({"percent":null,"phase":"安装更新"})");
}

// current comes before available even though that is not alphabetical, and a missing available is
// written as null.
TEST(UpdateInfoJson, IsCompactWithCurrentFirst) {
  EXPECT_EQ(serialize_update_info({"0.5.6", std::nullopt}), R"({"current":"0.5.6","available":null})");
  EXPECT_EQ(serialize_update_info({"0.5.6", "0.6.0"}), R"({"current":"0.5.6","available":"0.6.0"})");
}

struct LengthCase {
  std::optional<std::string> header;
  std::optional<std::uint64_t> total;
};
class ContentLength : public ::testing::TestWithParam<LengthCase> {};
// One leading "+" and leading zeros are accepted. The uint64 maximum is accepted, and one more
// overflows to nullopt. "-1", a lone or doubled "+", empty text, inner spaces, trailing letters
// and an absent header all give nullopt.
TEST_P(ContentLength, ReadsAnUnsignedDecimal) {
  // The view points into the row's string, which outlives the call.
  std::optional<std::string_view> header;
  if (GetParam().header) header = *GetParam().header;
  EXPECT_EQ(detail::parse_content_length(header), GetParam().total);
}
INSTANTIATE_TEST_SUITE_P(Table, ContentLength,
                         ::testing::Values(LengthCase{"1000", 1000}, LengthCase{"+1000", 1000},
                                           LengthCase{"0", 0}, LengthCase{"007", 7},
                                           LengthCase{"18446744073709551615", kMax},
                                           LengthCase{"18446744073709551616", std::nullopt},
                                           LengthCase{"++1", std::nullopt}, LengthCase{"-1", std::nullopt},
                                           LengthCase{"+", std::nullopt}, LengthCase{"", std::nullopt},
                                           LengthCase{"1 000", std::nullopt}, LengthCase{"12a", std::nullopt},
                                           LengthCase{std::nullopt, std::nullopt}));

}  // namespace
}  // namespace qm::updates
