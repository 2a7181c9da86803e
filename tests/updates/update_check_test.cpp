/*
 * Exercises run_update_check against a local HTTPS server. Each test routes a reply for the
 * manifest path, runs the check through the fixture, and asserts the returned UpdateInfo or error
 * text together with the state left in the shared UpdateCache. The cache reads time from a
 * ManualClock, so tests move time by hand. That shows when a stored outcome, success or failure,
 * is reused and when a new request goes out at 900 seconds. Further tests cover failing replies, a
 * checker that cannot be built, two concurrent checks sharing one exchange, a poisoned cache lock
 * and a time limit on a silent host.
 */
#include "updates/update_check.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/https_test_server.h"
#include "test_doubles.h"
#include "updates/update_checker.h"

namespace qm::updates {
namespace {

using qm::testing::Framing;
using qm::testing::HttpsTestServer;
using qm::testing::Reply;
using namespace std::chrono_literals;

// The path the fixture's endpoint template resolves to once {{target}} and {{arch}} are filled
// from kTargetOs and kTargetArch. Routes are registered on it, and ANewerManifestIsOffered asserts
// that the request target equals it.
const std::string kManifestPath =
    "/updates/" + std::string(kTargetOs) + "-" + std::string(kTargetArch) + ".json";

// Builds a manifest whose single platform entry is keyed "<kTargetOs>-<kTargetArch>", the entry
// the check takes its download url and signature from, as ANewerManifestIsOffered shows. Port 1 in
// the url is never contacted by these tests.
std::string manifest(const std::string& version) {
  return R"({"version":")" + version + R"(","notes":"n","pub_date":"2024-05-01T00:00:00Z","platforms":{")" +
         std::string(kTargetOs) + "-" + std::string(kTargetArch) +
         R"(":{"url":"https://127.0.0.1:1/p.exe","signature":"c2ln"}}})";
}

// A monotonic clock the test moves by hand.
struct ManualClock {
  // Atomic because the check may read the clock on other threads, as in
  // TwoSimultaneousChecksMakeOneExchange, while the test thread sets it.
  std::atomic<std::int64_t> offset_ms{0};
  // Fixed at construction. A negative offset yields a time before base, which
  // AClockThatReadsEarlierCountsAsNoTimePassed relies on.
  std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
  // The returned callable captures this, so the ManualClock must outlive every UpdateCache built
  // from it.
  UpdateCache::Clock fn() {
    return [this] { return base + std::chrono::milliseconds(offset_ms.load()); };
  }
};

class UpdateCheck : public ::testing::Test {
 protected:
  // cache_ is built from clock_.fn() here. That works only because clock_ is declared before
  // cache_ and members are initialised in declaration order.
  UpdateCheck() : cache_(clock_.fn()) {
    settings_.current_version = "0.5.6";
    settings_.app_name = "Quillmote AI Assistant";
    settings_.endpoint = server_.url("/updates/{{target}}-{{arch}}.json");
    settings_.root_bundle_pem = qm::testing::test_root_bundle_pem();
  }
  // Uses run_update_check's default time limit; TheTimeLimitEndsASilentHost passes its own.
  Result<UpdateInfo> check() { return run_update_check(app_, settings_, cache_); }

  HttpsTestServer server_;
  // Must stay declared above cache_; see the constructor.
  ManualClock clock_;
  UpdateCache cache_;
  UpdaterSettings settings_;
  test::RecordingApp app_;
};

// A 204 reply counts as up to date: available serializes as null and the cache holds UpToDate.
TEST_F(UpdateCheck, NoContentMeansUpToDate) {
  server_.route(kManifestPath, Reply{.status = 204});
  auto info = check();
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(serialize_update_info(*info), R"({"current":"0.5.6","available":null})");
  EXPECT_TRUE(std::holds_alternative<UpToDate>(cache_.state));
}

// The manifest's leading "v" is dropped from the offered version. The url and signature are copied
// into the cached update with no request timeout. The single GET carries the JSON Accept header
// and the updater's User-Agent.
TEST_F(UpdateCheck, ANewerManifestIsOffered) {
  server_.route(kManifestPath, Reply{.status = 200, .body = manifest("v0.6.0")});
  auto info = check();
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(serialize_update_info(*info), R"({"current":"0.5.6","available":"0.6.0"})");
  auto* available = std::get_if<UpdateAvailable>(&cache_.state);
  ASSERT_NE(available, nullptr);
  EXPECT_EQ(available->update.download_url, "https://127.0.0.1:1/p.exe");
  EXPECT_EQ(available->update.signature, "c2ln");
  EXPECT_FALSE(available->update.request_timeout);

  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, kManifestPath);
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), std::string(kUpdaterUserAgent));
}

// 0.5.5 is below the current 0.5.6, so nothing is offered.
TEST_F(UpdateCheck, AnOlderManifestIsUpToDate) {
  server_.route(kManifestPath, Reply{.status = 200, .body = manifest("0.5.5")});
  auto info = check();
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_FALSE(info->available);
}

// name becomes the test name through the lambda passed to INSTANTIATE_TEST_SUITE_P.
struct FailingAnswer {
  const char* name;
  Reply reply;
};
class UpdateCheckFails : public UpdateCheck, public ::testing::WithParamInterface<FailingAnswer> {};
// Every reply in the table yields the same error text and leaves CheckFailed in the cache.
TEST_P(UpdateCheckFails, WithTheCheckText) {
  server_.route(kManifestPath, GetParam().reply);
  auto info = check();
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "暂时无法检查更新。");
  EXPECT_TRUE(std::holds_alternative<CheckFailed>(cache_.state));
}
// The cases are a 404; a 500 even with a valid manifest body; a 200 that is not JSON; JSON missing
// the manifest's other fields; a 302 with no Location; and a body shorter than its announced
// Content-Length of 5000.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateCheckFails,
    ::testing::Values(FailingAnswer{"not_found", Reply{.status = 404}},
                      FailingAnswer{"server_error", Reply{.status = 500, .body = manifest("0.6.0")}},
                      FailingAnswer{"not_json", Reply{.status = 200, .body = "<html>maintenance</html>"}},
                      FailingAnswer{"invalid_manifest",
                                    Reply{.status = 200, .body = R"({"version":"0.6.0"})"}},
                      FailingAnswer{"redirect_without_location", Reply{.status = 302}},
                      FailingAnswer{"broken_body",
                                    Reply{.status = 200, .body = manifest("0.6.0"), .content_length = 5000}}),
    [](const auto& info) { return std::string(info.param.name); });

// With an empty endpoint no checker can be built. Both calls return the preparation error,
// last_check is set so the failure is stored, and the server sees no request.
TEST_F(UpdateCheck, ACheckerThatCannotBeBuiltIsStoredToo) {
  settings_.endpoint.clear();
  for (int i = 0; i < 2; ++i) {
    auto info = check();
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), "无法准备更新检查。");
  }
  EXPECT_TRUE(cache_.last_check.has_value());
  EXPECT_TRUE(server_.requests().empty());
}

// At 899,900 ms the stored offer is still returned with no request, although the route now answers
// 204. At exactly 900,000 ms the check asks again and sees the 204.
TEST_F(UpdateCheck, OutcomesAreReusedFor900WholeSeconds) {
  server_.route(kManifestPath, Reply{.status = 200, .body = manifest("0.6.0")});
  ASSERT_TRUE(check().ok());
  ASSERT_EQ(server_.requests().size(), 1u);

  server_.route(kManifestPath, Reply{.status = 204});
  clock_.offset_ms = 899'900;
  auto reused = check();
  ASSERT_TRUE(reused.ok());
  EXPECT_EQ(reused->available, "0.6.0");
  EXPECT_EQ(server_.requests().size(), 1u);

  clock_.offset_ms = 900'000;
  auto fresh = check();
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh->available);
  EXPECT_EQ(server_.requests().size(), 2u);
}

// A stored failure from the 500 is returned at 899,999 ms with the same text and no request. At
// 900,000 ms the host is asked again and its 204 succeeds.
TEST_F(UpdateCheck, AFailureIsReusedWithoutContactingTheHost) {
  server_.route(kManifestPath, Reply{.status = 500});
  ASSERT_FALSE(check().ok());
  server_.route(kManifestPath, Reply{.status = 204});
  clock_.offset_ms = 899'999;
  auto again = check();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "暂时无法检查更新。");
  EXPECT_EQ(server_.requests().size(), 1u);
  clock_.offset_ms = 900'000;
  EXPECT_TRUE(check().ok());
  EXPECT_EQ(server_.requests().size(), 2u);
}

// After a check at 10,000 ms the clock moves to -5,000,000 ms. That reads as no elapsed time, so
// the stored result is reused and only one request is made.
TEST_F(UpdateCheck, AClockThatReadsEarlierCountsAsNoTimePassed) {
  server_.route(kManifestPath, Reply{.status = 204});
  clock_.offset_ms = 10'000;
  ASSERT_TRUE(check().ok());
  clock_.offset_ms = -5'000'000;
  ASSERT_TRUE(check().ok());
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(UpdateCheck, TwoSimultaneousChecksMakeOneExchange) {
  // The 200 ms stall before the head keeps the first exchange open while the second thread starts,
  // so the two checks overlap. Both get the same result from one request.
  server_.route(kManifestPath, Reply{.status = 200, .body = manifest("0.6.0"), .stall_before_head = 200ms});
  std::optional<Result<UpdateInfo>> first, second;
  std::thread a([&] { first.emplace(check()); });
  std::thread b([&] { second.emplace(check()); });
  a.join();
  b.join();
  ASSERT_TRUE(first->ok() && second->ok());
  EXPECT_EQ(serialize_update_info(**first), serialize_update_info(**second));
  EXPECT_EQ((*first)->available, "0.6.0");
  EXPECT_EQ(server_.requests().size(), 1u);
}

// With the lock poisoned, the check returns the unavailable text before any request is made.
TEST_F(UpdateCheck, APoisonedCacheContactsNobody) {
  server_.route(kManifestPath, Reply{.status = 204});
  cache_.lock.poison();
  auto info = check();
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "更新检查暂不可用。");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateCheck, AHolderThatEndsAbnormallyPoisonsTheCache) {
  // PoisonGuard is destroyed while the exception unwinds. The test expects that to poison
  // cache_.lock, so the next check reports the cache unavailable.
  try {
    PoisonGuard guard(cache_.lock);
    throw std::runtime_error("body ended abnormally");
  } catch (const std::runtime_error&) {
  }
  auto info = check();
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "更新检查暂不可用。");
}

TEST_F(UpdateCheck, TheTimeLimitEndsASilentHost) {
  server_.route(kManifestPath, Reply{.status = 204, .never_send_head = true});
  // The host never sends a head, and the 300 ms limit ends the check with the ordinary check
  // failure text.
  auto info = run_update_check(app_, settings_, cache_, 300ms);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "暂时无法检查更新。");
}

}  // namespace
}  // namespace qm::updates
