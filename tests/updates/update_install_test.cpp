/*
 * Exercises run_update_install and download_update_package. Each test caches an offered update
 * with offer() and serves a package from a local HTTPS server. It then checks the result text, the
 * update-progress payloads RecordingApp received, the shell calls, and whether
 * settings::try_begin_operation finds the process-wide operation lock free afterwards. Packages
 * like kNotAnInstaller end with the install failure text without calling the shell, while the "MZ"
 * packages reach it. Progress lists are compared through deliveries() because chunk boundaries on
 * the network are not fixed. Runs that succeed end the process, so they run as death tests whose
 * child prints what it saw to stderr for a regex.
 */
#include "updates/update_install.h"

#include <cstdio>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/operation_lock.h"
#include "support/https_test_server.h"
#include "support/temp_dir.h"
#include "test_doubles.h"
#include "test_signer.h"
#include "updates/package_download.h"
#include "updates/update_check.h"
#include "updates/update_checker.h"

namespace qm::updates {
namespace {

namespace fs = std::filesystem;
using qm::testing::Framing;
using qm::testing::HttpsTestServer;
using qm::testing::Reply;
using namespace std::chrono_literals;

// A percent of nullopt comes out as JSON null, as the death test's pattern shows.
std::string payload(std::optional<int> percent, std::string_view phase) {
  return detail::update_progress_payload(percent, phase);
}
// Makes one downloading-phase payload per percent, in order.
std::vector<std::string> downloading(std::vector<std::optional<int>> percents) {
  std::vector<std::string> out;
  for (auto p : percents) out.push_back(payload(p, kPhaseDownloading));
  return out;
}
// The network may hand neighbouring pieces over as one chunk, and a chunk reports the
// percent of its last piece. These are the event lists of every such delivery: the
// per-piece list with any of its inner events left out, the last one always kept.
std::vector<std::vector<std::string>> deliveries(const std::vector<std::optional<int>>& per_piece,
                                                 std::optional<std::string> then = std::nullopt) {
  std::vector<std::vector<std::string>> out;
  // per_piece must not be empty. The last element is never dropped, so only the inner size() - 1
  // entries vary.
  const std::size_t inner = per_piece.size() - 1;
  // Setting bit i of mask drops piece i. For {30, 60, 90, 100} the three inner entries give masks
  // 0 to 7: eight lists, from all four events down to just 100.
  for (unsigned mask = 0; mask < (1u << inner); ++mask) {
    std::vector<std::optional<int>> kept;
    for (std::size_t i = 0; i < inner; ++i)
      if (!(mask & (1u << i))) kept.push_back(per_piece[i]);
    kept.push_back(per_piece.back());
    auto events = downloading(kept);
    if (then) events.push_back(*then);
    out.push_back(std::move(events));
  }
  return out;  // the first one is the delivery piece by piece
}

// Cuts body into consecutive pieces of the given sizes. substr stops at the end of body, and
// unlisted bytes are left out, so for the 1,000-byte package {300, 300} serves only the first 600
// bytes, as AFailedDownloadSendsNoFurtherEvent uses.
std::vector<std::string> pieces_of(const std::string& body, std::vector<std::size_t> sizes) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (auto s : sizes) {
    out.push_back(body.substr(at, s));
    at += s;
  }
  return out;
}

class UpdateInstall : public ::testing::Test {
 protected:
  // One signer serves the whole suite. Its raw pointer is deleted here or, in a death-test child,
  // by remove_folders, which also nulls it.
  static void SetUpTestSuite() { signer_ = new test::TestSigner(); }
  static void TearDownTestSuite() { delete signer_; }

  void SetUp() override {
    settings_.current_version = "0.5.6";
    settings_.app_name = "Quillmote AI Assistant";
    settings_.pubkey = signer_->pubkey_base64();
    settings_.root_bundle_pem = qm::testing::test_root_bundle_pem();
    env_.shell = &shell_;
    // These arguments come back after /ARGS on the installer command line, as the first death
    // test's pattern shows.
    env_.process_arguments = {"--minimized"};
    env_.temp_dir = temp_.path();
    // Records exit codes instead of ending the process; only the first death test replaces this.
    env_.exit_process = [this](int code) { exit_codes_.push_back(code); };
  }

  // A death test's child ends without running a destructor: it removes its folders itself.
  void remove_folders() {
    // Errors from the removal are ignored, since the child exits right after.
    std::error_code ignored;
    fs::remove_all(temp_.path(), ignored);
    delete signer_;
    signer_ = nullptr;
  }

  // Caches an offered update whose package is `package`, signed for "0.6.0".
  void offer(const std::string& package, const std::string& comment = "timestamp:1\tversion:0.6.0") {
    // The signature covers both the package and the comment. The comment must name the offered
    // version: a 0.7.0 comment fails in DownloadFails.
    AvailableUpdate update;
    update.version = "0.6.0";
    update.download_url = server_.url("/pkg");
    update.signature = signer_->sign(package, comment);
    cache_.state = UpdateAvailable{update};
    // Setting last_check to now keeps the cached offer fresh for the install.
    cache_.last_check = std::chrono::steady_clock::now();
  }
  Result<void> install() { return run_update_install(app_, settings_, cache_, env_); }

  static test::TestSigner* signer_;
  HttpsTestServer server_;
  UpdateCache cache_;
  UpdaterSettings settings_;
  test::RecordingApp app_;
  test::RecordingShell shell_;
  PackageInstallDeps env_;
  std::vector<int> exit_codes_;
  qm::testing::TempDir temp_;
};
test::TestSigner* UpdateInstall::signer_ = nullptr;

// 1,000 bytes that are no installer: the run ends at the install step, so the
// process-wide operation lock is released again for the next test.
const std::string kNotAnInstaller = "#!" + std::string(998, 'p');

// 1,000 bytes in pieces of 300, 300, 300 and 100 give 30, 60, 90 and 100 percent, followed by an
// installing event with a null percent. The install step then fails and the shell is not called.
// The download asks for an octet-stream, and the operation lock is free again.
TEST_F(UpdateInstall, ReportsEveryChunkThenTheInstallPhase) {
  offer(kNotAnInstaller);
  server_.route("/pkg", Reply{.pieces = pieces_of(kNotAnInstaller, {300, 300, 300, 100}),
                              .stall_between_pieces = 40ms});
  auto result = install();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "更新安装失败，请从官网下载新版；当前配置保留。");
  EXPECT_THAT(app_.payloads_of("update-progress"),
              ::testing::AnyOfArray(deliveries({30, 60, 90, 100}, payload(std::nullopt, kPhaseInstalling))));
  EXPECT_TRUE(shell_.calls.empty());

  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Accept"), "application/octet-stream");
  EXPECT_EQ(seen[0].header("User-Agent"), std::string(kUpdaterUserAgent));
  EXPECT_TRUE(settings::try_begin_operation().has_value()) << "the lock is released after a failure";
}

struct LengthCase {
  const char* name;
  Framing framing;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::optional<int>> percents;
};
class DownloadLengths : public UpdateInstall, public ::testing::WithParamInterface<LengthCase> {};

// The percent comes from the Content-Length header measured against the bytes received so far.
// Every case still ends at the install step with the install text.
TEST_P(DownloadLengths, SetThePercents) {
  offer(kNotAnInstaller);
  server_.route("/pkg", Reply{.headers = GetParam().headers,
                              .pieces = pieces_of(kNotAnInstaller, {300, 300, 300, 100}),
                              .framing = GetParam().framing,
                              .stall_between_pieces = 40ms});
  auto result = install();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "更新安装失败，请从官网下载新版；当前配置保留。") << GetParam().name;
  EXPECT_THAT(
      app_.payloads_of("update-progress"),
      ::testing::AnyOfArray(deliveries(GetParam().percents, payload(std::nullopt, kPhaseInstalling))));
}

// Without a usable length the percent is null: when the header is absent under chunked or close
// framing, when it is zero, and when it is "1e3". A length of 500 gives 300/500 = 60, then caps at
// 100. A leading plus is accepted: with "+2000" the pieces give 15, 30, 45 and 50.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadLengths,
    ::testing::Values(
        LengthCase{"absent_chunked",
                   Framing::kChunked,
                   {},
                   {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        LengthCase{
            "absent_close", Framing::kClose, {}, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        LengthCase{"zero",
                   Framing::kChunked,
                   {{"Content-Length", "0"}},
                   {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        LengthCase{"smaller_than_body", Framing::kChunked, {{"Content-Length", "500"}}, {60, 100, 100, 100}},
        LengthCase{"plus_sign", Framing::kChunked, {{"Content-Length", "+2000"}}, {15, 30, 45, 50}},
        LengthCase{"not_a_number",
                   Framing::kChunked,
                   {{"Content-Length", "1e3"}},
                   {std::nullopt, std::nullopt, std::nullopt, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

// The download fails with the download text. The only events are 30 and 60 percent for what
// arrived, and no installing event follows.
TEST_F(UpdateInstall, AFailedDownloadSendsNoFurtherEvent) {
  offer(kNotAnInstaller);
  // Announces 1,000 bytes, sends 600 and closes.
  server_.route("/pkg", Reply{.pieces = pieces_of(kNotAnInstaller, {300, 300}),
                              .content_length = 1000,
                              .stall_between_pieces = 40ms});
  auto result = install();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "更新下载或签名验证失败，请稍后重试；当前版本仍可使用。");
  EXPECT_THAT(app_.payloads_of("update-progress"), ::testing::AnyOfArray(deliveries({30, 60})));
}

// comment is signed together with the package; tamper flips one served byte after signing.
struct DownloadFailure {
  const char* name;
  int status;
  std::string comment;
  bool tamper;
};
class DownloadFails : public UpdateInstall, public ::testing::WithParamInterface<DownloadFailure> {};
// Each case fails with the download text before any installing event. No shell is called, no
// cleanup runs, and the lock is freed.
TEST_P(DownloadFails, WithTheDownloadText) {
  const std::string package = "MZ" + std::string(200, 'i');
  offer(package, GetParam().comment);
  std::string served = package;
  // XOR with 1 changes bit 0 of byte 50, so the served bytes no longer match the signature.
  if (GetParam().tamper) served[50] ^= 1;
  server_.route("/pkg", Reply{.status = GetParam().status, .body = served});
  auto result = install();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "更新下载或签名验证失败，请稍后重试；当前版本仍可使用。");
  for (const auto& p : app_.payloads_of("update-progress"))
    EXPECT_NE(p, payload(std::nullopt, kPhaseInstalling));
  EXPECT_TRUE(shell_.calls.empty());
  EXPECT_EQ(app_.cleanups(), 0);
  EXPECT_TRUE(settings::try_begin_operation().has_value());
}
INSTANTIATE_TEST_SUITE_P(Table, DownloadFails,
                         ::testing::Values(DownloadFailure{"not_found", 404, "timestamp:1", false},
                                           DownloadFailure{"server_error", 500, "timestamp:1", false},
                                           DownloadFailure{"tampered", 200, "timestamp:1", true},
                                           DownloadFailure{"other_version", 200, "timestamp:1\tversion:0.7.0",
                                                           false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateInstall, ADownloadThatKeepsComingEndsAtItsLimit) {
  // A host that streams as fast as it can: the download ends at its overall limit, as a
  // failure, with only what came until then in memory. (The stream stops at kStream bytes so
  // that a download that never stops cannot run away.)
  constexpr std::size_t kStream = std::size_t{1} << 30;
  offer(kNotAnInstaller);
  // A single 256 KiB piece is repeated under close framing, so no length is announced and the body
  // has no end before kStream.
  server_.route("/pkg", Reply{.pieces = {std::string(256 * 1024, 'z')},
                              .framing = Framing::kClose,
                              .repeat_until_bytes = kStream});
  // A copy, so the 300 ms request timeout set next does not touch the cached offer.
  AvailableUpdate update = std::get<UpdateAvailable>(cache_.state).update;
  update.request_timeout = 300ms;
  std::uint64_t received = 0;
  // The progress callback adds up each chunk length and ignores the total. The result is expected
  // to be empty, with both the received and the server-sent counts under 2^30 bytes.
  auto package = download_update_package(
      update, settings_, [&](std::size_t length, std::optional<std::uint64_t>) { received += length; }, {});
  EXPECT_FALSE(package);
  EXPECT_LT(received, kStream);
  EXPECT_LT(server_.body_bytes_sent(), kStream);
}

// Two installs against a 503 make two requests and leave the cached offer unchanged, with
// request_timeout still unset, so the next install retries the same update.
TEST_F(UpdateInstall, AfterAFailedDownloadTheSameUpdateIsTriedAgain) {
  offer(kNotAnInstaller);
  const AvailableUpdate cached = std::get<UpdateAvailable>(cache_.state).update;
  server_.route("/pkg", Reply{.status = 503});
  ASSERT_FALSE(install().ok());
  ASSERT_FALSE(install().ok());
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(std::get<UpdateAvailable>(cache_.state).update, cached);
  EXPECT_FALSE(std::get<UpdateAvailable>(cache_.state).update.request_timeout);
}

// NeverChecked, CheckFailed and UpToDate each give the no-update text, with no request, no app
// event and the lock left free.
TEST_F(UpdateInstall, NothingToInstallMakesNoRequest) {
  for (UpdateCheckState state :
       {UpdateCheckState{NeverChecked{}}, UpdateCheckState{CheckFailed{"暂时无法检查更新。"}},
        UpdateCheckState{UpToDate{}}}) {
    cache_.state = state;
    auto result = install();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "没有待安装的更新，请重新打开 QM 后重试。");
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(settings::try_begin_operation().has_value());
}

// A poisoned cache gives the unavailable text before any request and leaves the lock free.
TEST_F(UpdateInstall, APoisonedCacheIsUnavailable) {
  offer(kNotAnInstaller);
  cache_.lock.poison();
  auto result = install();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "更新暂不可用。");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(settings::try_begin_operation().has_value());
}

TEST_F(UpdateInstall, ASecondInstallationWhileOneRunsIsBusy) {
  offer(kNotAnInstaller);
  // Kept in running until the test ends, so install finds the lock taken and returns the busy text
  // without making a request.
  auto running = settings::try_begin_operation();
  ASSERT_TRUE(running);
  auto result = install();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "请等待当前操作完成。");
  EXPECT_TRUE(server_.requests().empty());
}

// RecordingShell(false) refuses to start the installer. The shell is called once, cleanup runs
// once, no restart follows, the install text is returned and the lock is free.
TEST_F(UpdateInstall, AShellThatCannotStartTheInstallerFails) {
  const std::string package = "MZ" + std::string(300, 'i');
  offer(package);
  server_.route("/pkg", Reply{.body = package});
  test::RecordingShell refusing(false);
  env_.shell = &refusing;
  auto result = install();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "更新安装失败，请从官网下载新版；当前配置保留。");
  EXPECT_EQ(refusing.calls.size(), 1u);
  EXPECT_EQ(app_.cleanups(), 1);
  EXPECT_EQ(app_.restarts(), 0);
  EXPECT_TRUE(settings::try_begin_operation().has_value());
}

// The manifest stalls 300 ms before its head, so the check is still running when install starts.
// The install is expected to wait for it and then download the package it found, which makes /pkg
// the second request.
TEST_F(UpdateInstall, AnInstallationWaitsForARunningCheckAndUsesItsResult) {
  const std::string package = "#!" + std::string(100, 'q');
  std::string signature = signer_->sign(package, "timestamp:1\tversion:0.6.0");
  // This manifest puts url and signature at the top level instead of under platforms; the check
  // thread still expects success.
  std::string manifest =
      R"({"version":"0.6.0","url":")" + server_.url("/pkg") + R"(","signature":")" + signature + R"("})";
  server_.route("/updates/" + std::string(kTargetOs) + "-" + std::string(kTargetArch) + ".json",
                Reply{.body = manifest, .stall_before_head = 300ms});
  server_.route("/pkg", Reply{.body = package});
  // SetUp sets no endpoint, so the check needs one set here.
  settings_.endpoint = server_.url("/updates/{{target}}-{{arch}}.json");

  // Runs the check on its own thread. The loop that follows polls until the manifest request
  // reaches the server, so install starts only while the check is in flight.
  std::thread checker([&] { EXPECT_TRUE(run_update_check(app_, settings_, cache_).ok()); });
  while (server_.requests().empty()) std::this_thread::sleep_for(5ms);
  auto result = install();  // waits for the check, then downloads what it found
  checker.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "更新安装失败，请从官网下载新版；当前配置保留。");
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests()[1].target, "/pkg");
}

// The successful runs end the process; they run in a child of their own.
using UpdateInstallDeathTest = UpdateInstall;

// The replaced exit_process prints the progress events, the first shell call's two fields and the
// lock state, then exits with the given code. The pattern expects an optional 50 percent event,
// since two 500-byte pieces may arrive as one chunk, then 100 and installing. It also expects an
// installer path inside a temporary "-updater-" folder named after the app and 0.6.0, the
// arguments /P /UPDATE /R /ARGS --minimized, and the lock still held. If install returns instead,
// the child exits with 3 and the test fails.
TEST_F(UpdateInstallDeathTest, AStartedInstallerEndsTheProcessWithZero) {
  // The threadsafe style re-runs the test binary for the child instead of forking the threaded
  // parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string package = "MZ" + std::string(998, 'i');
  offer(package);
  server_.route("/pkg", Reply{.pieces = pieces_of(package, {500, 500}), .stall_between_pieces = 40ms});
  env_.exit_process = [this](int code) {
    std::string line;
    for (const auto& p : app_.payloads_of("update-progress")) line += p;
    std::fprintf(stderr, "events %s shell %s %s lock %s\n", line.c_str(), shell_.calls.at(0).first.c_str(),
                 shell_.calls.at(0).second.c_str(), settings::try_begin_operation() ? "free" : "held");
    remove_folders();
    platform::shell::exit_process_now(code);
  };
  EXPECT_EXIT(
      {
        auto result = install();
        std::fprintf(stderr, "returned %d\n", result.ok());
        remove_folders();
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0),
      R"(events (\{"percent":50,"phase":"下载更新"\})?\{"percent":100,"phase":"下载更新"\}\{"percent":null,"phase":"安装更新"\} )"
      R"(shell .*/Quillmote AI Assistant-0\.6\.0-updater-[A-Za-z0-9]+/Quillmote AI Assistant-0\.6\.0-installer\.exe )"
      R"(/P /UPDATE /R /ARGS --minimized lock held)");
}

// exit_process keeps SetUp's recorder, which returns, so install goes on past the installer start.
// The test expects the app's restart hook to run next with the operation lock still held; that
// hook ends the child with 7.
TEST_F(UpdateInstallDeathTest, AnInstallStepThatReturnsRestartsWithTheLockHeld) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string package = "MZ" + std::string(50, 'i');
  offer(package);
  server_.route("/pkg", Reply{.body = package});
  app_.on_restart = [this] {
    std::fprintf(stderr, "restarting, lock %s\n", settings::try_begin_operation() ? "free" : "held");
    remove_folders();
    std::_Exit(7);
  };
  EXPECT_EXIT(
      {
        auto result = install();
        std::fprintf(stderr, "returned %d\n", result.ok());
        remove_folders();
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(7), "restarting, lock held");
}

}  // namespace
}  // namespace qm::updates
