// One product's installation over the fake package manager: every failing call with its
// message and code, what is not attempted after it, the releases, the apartment and the waits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "install/install_progress.h"
#include "install/winrt_error.h"
#include "support/recording_app_handle.h"
#include "test_support.h"

namespace qm::install {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using qm::testing::RecordingAppHandle;
using testing::ManualClock;

// Default failure status for `failing()`. Most rows use it, so their expected messages carry the
// code 0x80070005 through `coded`.
constexpr abi::HResult kAccessDenied = static_cast<abi::HResult>(0x80070005u);

// One failure case. `setup` scripts the fake so that exactly one call goes wrong, `message` is the
// whole error text `install_product` must return, and `not_attempted` names the next call in
// order, which proves the run stopped there.
struct Row {
  const char* name;
  std::function<void(fake::Script&)> setup;
  std::string message;
  std::string not_attempted;  // a log entry that must not appear ("" for none)
};

// A call that returns `status` as its answer. The `false` second field distinguishes it from
// `no_object`, which succeeds (`kOk`) with `true`. The rows show what that success means: creation
// and getter calls report code 0, while queries report 0x80004003, the same `kPointer` that
// `query` gives for a success without a pointer.
fake::Answer failing(abi::HResult status = kAccessDenied) { return fake::Answer{status, false}; }
fake::Answer no_object() { return fake::Answer{abi::kOk, true}; }

// Builds a row's setup that files `given` under the exact call name in `script.answers`. `call`
// and `given` are captured by value because the row outlives this function. Scripting one name
// twice overwrites the earlier answer.
std::function<void(fake::Script&)> answer(std::string call, fake::Answer given) {
  return [call, given](fake::Script& script) { script.answers[call] = given; };
}

// Expected text for a failure that carries a status. It goes through the same
// `winrt_error_message` the product code is expected to use, so the rows only pick the text
// constant and the code.
std::string coded(std::string_view text, std::uint32_t code) {
  return winrt_error_message(text, static_cast<abi::HResult>(code));
}

// Installed identifier of the product for `Product::kCodex`. It is the value the installed check
// filters on, and putting it in `script.installed` makes that check find a hit.
const char* const kCodexInstalled = "OpenAI.Codex_2p2nqsd0c76g0";

// Rows follow the order of calls on the install path, so each `not_attempted` is the log entry
// right after the failing step. For example, `FilterField` fails `put_Field` and must never log
// `put_Option 1`. Rows from `InstallAsyncInfo` on use "" because the installation has already
// begun and no later call is left to rule out.
std::vector<Row> rows() {
  using namespace text;
  return {
      {"CreateManager", answer("create PackageManager", failing(abi::kClassNotRegistered)),
       coded(kCreateFailed, 0x80040154), "PackageManager.GetLocalPackageCatalog 0"},
      {"CreateManagerNoObject", answer("create PackageManager", no_object()), coded(kCreateFailed, 0),
       "PackageManager.GetLocalPackageCatalog 0"},
      {"QueryManager", answer("query PackageManager", failing(abi::kNoInterface)), coded(kQueryFailed, 0x80004002),
       "PackageManager.GetLocalPackageCatalog 0"},
      {"QueryManagerNoPointer", answer("query PackageManager", no_object()), coded(kQueryFailed, 0x80004003),
       "PackageManager.GetLocalPackageCatalog 0"},
      {"LocalCatalog", answer("PackageManager.GetLocalPackageCatalog", failing()),
       coded(kLocalCatalogFailed, 0x80070005), "PackageCatalogReference.ConnectAsync"},
      {"LocalCatalogNoObject", answer("PackageManager.GetLocalPackageCatalog", no_object()),
       coded(kLocalCatalogFailed, 0), "PackageCatalogReference.ConnectAsync"},
      {"ConnectAsync", answer("PackageCatalogReference.ConnectAsync", failing()), coded(kConnectFailed, 0x80070005),
       "create FindPackagesOptions"},
      {"ConnectAsyncNoObject", answer("PackageCatalogReference.ConnectAsync", no_object()), coded(kConnectFailed, 0),
       "create FindPackagesOptions"},
      {"ConnectAsyncInfo", answer("query ConnectOperation.AsyncInfo", failing(abi::kNoInterface)),
       coded(kSourceStatusFailed, 0x80004002), "create FindPackagesOptions"},
      {"ConnectAsyncInfoNoPointer", answer("query ConnectOperation.AsyncInfo", no_object()),
       coded(kSourceStatusFailed, 0x80004003), "create FindPackagesOptions"},
      {"ConnectStatus", answer("ConnectOperation.get_Status", failing()), coded(kSourceStatusFailed, 0x80070005),
       "create FindPackagesOptions"},
      {"ConnectResults", answer("ConnectOperation.GetResults", failing()), coded(kSourceResultsFailed, 0x80070005),
       "create FindPackagesOptions"},
      {"ConnectResultsNoObject", answer("ConnectOperation.GetResults", no_object()), coded(kSourceResultsFailed, 0),
       "create FindPackagesOptions"},
      {"ConnectEndedInError", [](fake::Script& s) { s.connect.final_status = abi::AsyncStatus::kError; },
       coded(kSourceResultsFailed, 0x8A150008), "create FindPackagesOptions"},
      {"ConnectCancelled", [](fake::Script& s) { s.connect.final_status = abi::AsyncStatus::kCanceled; },
       coded(kSourceResultsFailed, 0x800704C7), "create FindPackagesOptions"},
      {"ConnectResultStatus", answer("ConnectResult.get_Status", failing()), coded(kSourceStatusFailed, 0x80070005),
       "create FindPackagesOptions"},
      {"CatalogError", [](fake::Script& s) { s.connect_status = 1; }, std::string(kSourceUnavailable),
       "create FindPackagesOptions"},
      {"SourceAgreementsNotAccepted", [](fake::Script& s) { s.connect_status = 2; }, std::string(kSourceUnavailable),
       "create FindPackagesOptions"},
      {"ConnectCatalog", answer("ConnectResult.get_PackageCatalog", failing()), coded(kCatalogFailed, 0x80070005),
       "create FindPackagesOptions"},
      {"ConnectCatalogNoObject", answer("ConnectResult.get_PackageCatalog", no_object()), coded(kCatalogFailed, 0),
       "create FindPackagesOptions"},
      {"CreateSearchOptions", answer("create FindPackagesOptions", failing(abi::kClassNotRegistered)),
       coded(kCreateFailed, 0x80040154), "create PackageMatchFilter"},
      {"QuerySearchOptions", answer("query FindPackagesOptions", no_object()), coded(kQueryFailed, 0x80004003),
       "create PackageMatchFilter"},
      {"CreateFilter", answer("create PackageMatchFilter", no_object()), coded(kCreateFailed, 0),
       "PackageMatchFilter.put_Field 6"},
      {"FilterField", answer("PackageMatchFilter.put_Field", failing()), coded(kFilterFieldFailed, 0x80070005),
       "PackageMatchFilter.put_Option 1"},
      {"FilterOption", answer("PackageMatchFilter.put_Option", failing()), coded(kFilterOptionFailed, 0x80070005),
       std::string("PackageMatchFilter.put_Value ") + kCodexInstalled},
      {"FilterValue", answer("PackageMatchFilter.put_Value", failing()), coded(kFilterValueFailed, 0x80070005),
       "MatchFilterVector.Append"},
      {"ReadFilters", answer("FindPackagesOptions.get_Filters", failing()), coded(kFiltersReadFailed, 0x80070005),
       "MatchFilterVector.Append"},
      {"AppendFilter", answer("MatchFilterVector.Append", failing()), coded(kFiltersAppendFailed, 0x80070005),
       "PackageCatalog.FindPackagesAsync"},
      {"FindPackages", answer("PackageCatalog.FindPackagesAsync", failing()), coded(kFindFailed, 0x80070005),
       "PackageManager.GetPackageCatalogByName msstore"},
      {"FindPackagesNoObject", answer("PackageCatalog.FindPackagesAsync", no_object()), coded(kFindFailed, 0),
       "PackageManager.GetPackageCatalogByName msstore"},
      {"SearchResults", answer("FindPackagesOperation.GetResults", failing()), coded(kSourceResultsFailed, 0x80070005),
       "PackageManager.GetPackageCatalogByName msstore"},
      {"SearchStatus", answer("FindPackagesResult.get_Status", failing()), coded(kSearchStatusFailed, 0x80070005),
       "PackageManager.GetPackageCatalogByName msstore"},
      {"SearchNotOk", [](fake::Script& s) { s.search_status = 3; }, std::string(kSearchFailed),
       "PackageManager.GetPackageCatalogByName msstore"},
      {"Matches", answer("FindPackagesResult.get_Matches", failing()), coded(kMatchesFailed, 0x80070005),
       "PackageManager.GetPackageCatalogByName msstore"},
      {"MatchCount", answer("MatchResultView.get_Size", failing()), coded(kMatchesFailed, 0x80070005),
       "PackageManager.GetPackageCatalogByName msstore"},
      {"FirstMatch",
       [](fake::Script& s) {
         // A hit in the installed check is needed to reach `GetAt` on the match view. Because that
         // read fails, the source catalog by name must not be opened afterwards.
         s.installed = {kCodexInstalled};
         s.answers["MatchResultView.GetAt"] = failing();
       },
       coded(kMatchFailed, 0x80070005), "PackageManager.GetPackageCatalogByName msstore"},
      {"MatchPackageNoObject",
       [](fake::Script& s) {
         // The match is read, but its catalog package comes back empty. That gives code 0, not a
         // query status.
         s.installed = {kCodexInstalled};
         s.answers["MatchResult.get_CatalogPackage"] = no_object();
       },
       coded(kMatchFailed, 0), "PackageManager.GetPackageCatalogByName msstore"},
      {"TwoInstalledMatches",
       [](fake::Script& s) {
         // Two matches per hit while the product is installed give the ambiguity message during
         // the installed check. Without `installed`, as in the next row, the same doubling only
         // shows up in the source search, so the stop comes before `create InstallOptions`
         // instead.
         s.installed = {kCodexInstalled};
         s.matches_per_hit = 2;
       },
       std::string(kAmbiguousMatch), "PackageManager.GetPackageCatalogByName msstore"},
      {"TwoSourceMatches", [](fake::Script& s) { s.matches_per_hit = 2; }, std::string(kAmbiguousMatch),
       "create InstallOptions"},
      {"CatalogByName", answer("PackageManager.GetPackageCatalogByName", failing()),
       coded(kCatalogByNameFailed, 0x80070005), "PackageCatalogReference3.put_AcceptSourceAgreements 1"},
      {"CatalogByNameNoObject", answer("PackageManager.GetPackageCatalogByName", no_object()),
       coded(kCatalogByNameFailed, 0), "PackageCatalogReference3.put_AcceptSourceAgreements 1"},
      {"QueryReference3", answer("query PackageCatalogReference3", failing(abi::kNoInterface)),
       coded(kSourceAgreementsFailed, 0x80004002), "PackageCatalogReference3.put_AcceptSourceAgreements 1"},
      {"AcceptSourceAgreements", answer("PackageCatalogReference3.put_AcceptSourceAgreements", failing()),
       coded(kSourceAgreementsFailed, 0x80070005), "create InstallOptions"},
      {"NotInSource", [](fake::Script& s) { s.available.clear(); }, "安装源中找不到 Codex，请稍后重试。",
       "create InstallOptions"},
      {"CreateOptions", answer("create InstallOptions", failing(abi::kClassNotRegistered)),
       coded(kCreateFailed, 0x80040154), "InstallOptions.put_PackageInstallMode 1"},
      {"QueryOptions", answer("query InstallOptions", no_object()), coded(kQueryFailed, 0x80004003),
       "InstallOptions.put_PackageInstallMode 1"},
      {"InstallMode", answer("InstallOptions.put_PackageInstallMode", failing()), coded(kInstallModeFailed, 0x80070005),
       "InstallOptions.put_PackageInstallScope 1"},
      {"InstallScope", answer("InstallOptions.put_PackageInstallScope", failing()),
       coded(kInstallScopeFailed, 0x80070005), "InstallOptions5.put_AcceptPackageAgreements 1"},
      {"NoOptions5", answer("query InstallOptions5", failing(abi::kNoInterface)),
       coded(kPackageAgreementsFailed, 0x80004002), "InstallOptions.put_AllowHashMismatch 0"},
      {"PackageAgreements", answer("InstallOptions5.put_AcceptPackageAgreements", failing()),
       coded(kPackageAgreementsFailed, 0x80070005), "InstallOptions.put_AllowHashMismatch 0"},
      {"HashCheck", answer("InstallOptions.put_AllowHashMismatch", failing()), coded(kHashCheckFailed, 0x80070005),
       "InstallOptions4.put_Force 0"},
      {"NoOptions4", answer("query InstallOptions4", failing(abi::kNoInterface)), coded(kForceFailed, 0x80004002),
       "PackageManager.InstallPackageAsync 9PLM9XGG6VKS"},
      {"Force", answer("InstallOptions4.put_Force", failing()), coded(kForceFailed, 0x80070005),
       "PackageManager.InstallPackageAsync 9PLM9XGG6VKS"},
      {"InstallStart", answer("PackageManager.InstallPackageAsync", failing()), coded(kInstallStartFailed, 0x80070005),
       "InstallOperation.put_Progress"},
      {"InstallStartNoObject", answer("PackageManager.InstallPackageAsync", no_object()),
       coded(kInstallStartFailed, 0), "InstallOperation.put_Progress"},
      {"InstallAsyncInfo", answer("query InstallOperation.AsyncInfo", no_object()),
       coded(kInstallStatusFailed, 0x80004003), ""},
      {"InstallStatus", answer("InstallOperation.get_Status", failing()), coded(kInstallStatusFailed, 0x80070005), ""},
      {"InstallResults", answer("InstallOperation.GetResults", failing()), coded(kInstallResultsFailed, 0x80070005),
       ""},
      {"InstallResultsNoObject", answer("InstallOperation.GetResults", no_object()), coded(kInstallResultsFailed, 0),
       ""},
      {"InstallEndedInError", [](fake::Script& s) { s.install.final_status = abi::AsyncStatus::kError; },
       coded(kInstallResultsFailed, 0x8A150008), ""},
      {"InstallCancelled", [](fake::Script& s) { s.install.final_status = abi::AsyncStatus::kCanceled; },
       coded(kInstallResultsFailed, 0x800704C7), ""},
      {"ResultStatus", answer("InstallResult.get_Status", failing()), coded(kInstallResultFailed, 0x80070005), ""},
      {"ResultNotOkWithoutCode", [](fake::Script& s) { s.outcomes["9PLM9XGG6VKS"] = {3, 0}; },
       "Codex 安装未完成（0x00000000），请检查网络或安装权限后重试。", ""},
      {"ResultNotOk", [](fake::Script& s) { s.outcomes["9PLM9XGG6VKS"] = {5, static_cast<abi::HResult>(0x8A15002Bu)}; },
       "Codex 安装未完成（0x8A15002B），请检查网络或安装权限后重试。", ""},
      {"ExtendedErrorCode",
       [](fake::Script& s) {
         // A result status of 3 alone would give the message ending in 0x00000000, as in
         // `ResultNotOkWithoutCode`. Failing the extended-code read turns it into the read's own
         // coded failure.
         s.outcomes["9PLM9XGG6VKS"] = {3, 0};
         s.answers["InstallResult.get_ExtendedErrorCode"] = failing();
       },
       coded(kInstallResultFailed, 0x80070005), ""},
      {"RebootRequired", [](fake::Script& s) { s.outcomes["9PLM9XGG6VKS"] = {0, 0, true}; },
       "Codex 安装完成，请重启 Windows 后再点击启动GPT。", ""},
      {"RebootUnreadable", answer("InstallResult.get_RebootRequired", failing()), coded(kRebootFailed, 0x80070005), ""},
      {"NotFoundAfterwards", [](fake::Script& s) { s.outcomes["9PLM9XGG6VKS"] = {0, 0, false, false}; },
       "尚未确认 Codex 安装完成，请稍后重试。", ""},
      {"InitializeFails", [](fake::Script& s) { s.initialize_status = static_cast<abi::HResult>(0x80010106u); },
       coded(kInitializeFailed, 0x80010106), "create PackageManager"},
  };
}

// Each instance runs one row of `rows()` against a fresh fake world.
class InstallProductFailure : public ::testing::TestWithParam<Row> {};

// Beyond the message, this checks three things: that the call named in `not_attempted` is missing
// from the log, that no fake object is left alive, and that the apartment is left exactly once, as
// the final entry, whenever initialization succeeded.
TEST_P(InstallProductFailure, GivesItsMessageAndStops) {
  const Row& row = GetParam();
  fake::Script script;
  row.setup(script);
  fake::World world(script);
  ManualClock clock;
  RecordingAppHandle app;
  Result<void> result = install_product(app, Product::kCodex, testing::fake_install_deps(world, clock));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), row.message);
  const auto log = world.log();
  if (!row.not_attempted.empty()) {
    // Counting the exact entry, with its arguments, keeps earlier calls with the same method but
    // other arguments from matching.
    EXPECT_EQ(std::count(log.begin(), log.end(), row.not_attempted), 0) << row.not_attempted;
  }
  // Every object went exactly once, and the apartment was left last when it was joined.
  EXPECT_EQ(world.live_objects(), 0);
  // Any non-negative status counts as joined, including `kFalse`. Only the `InitializeFails` row,
  // with 0x80010106, is negative, and there the log must hold no `RoUninitialize` at all.
  const bool joined = script.initialize_status >= 0;
  EXPECT_EQ(std::count(log.begin(), log.end(), "RoUninitialize"), joined ? 1 : 0);
  if (joined) {
    // Leaving last means every release was logged before the apartment was left.
    EXPECT_EQ(log.back(), "RoUninitialize");
  }
}

// Test names come from each row's `name`, so a failing case reads as, for example,
// `Calls/InstallProductFailure.FilterField`.
INSTANTIATE_TEST_SUITE_P(Calls, InstallProductFailure, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The tail of the log: the last `count` entries.
std::vector<std::string> tail(const std::vector<std::string>& log, std::size_t count) {
  // `std::min` keeps the start inside the log. For example, asking for 6 entries of a 4-entry log
  // returns all 4 rather than stepping before `begin()`.
  return {log.end() - static_cast<std::ptrdiff_t>(std::min(count, log.size())), log.end()};
}

// The success path for `Product::kCcSwitch` with the fake's defaults: not installed, one match in
// the source, and an installation that ends well and is found afterwards.
TEST(InstallProduct, InstallsSearchesWithExactFiltersAndReleasesInOrder) {
  fake::World world;
  ManualClock clock;
  RecordingAppHandle app;
  // `result.error()` is only streamed when the assertion fails, which is when there is an error to
  // read.
  Result<void> result = install_product(app, Product::kCcSwitch, testing::fake_install_deps(world, clock));
  ASSERT_TRUE(result.ok()) << result.error();
  // Releases are filtered out next, so this expected list checks calls and their arguments only.
  // The release order is checked separately through `tail`.
  const auto log = world.log();
  std::vector<std::string> calls;
  std::copy_if(log.begin(), log.end(), std::back_inserter(calls),
               [](const std::string& entry) { return entry.rfind("release ", 0) != 0; });
  // The installed check and the check afterwards both filter with field 2 and the product's
  // display name, while the source search filters with field 1 and its source identifier. The
  // source catalog is chosen by name, and source agreements are accepted before it connects.
  EXPECT_THAT(calls, ElementsAreArray(std::vector<std::string>{
                         "RoInitialize", "create PackageManager",
                         // the installed check
                         "PackageManager.GetLocalPackageCatalog 0", "PackageCatalogReference.ConnectAsync",
                         "create FindPackagesOptions", "create PackageMatchFilter", "PackageMatchFilter.put_Field 2",
                         "PackageMatchFilter.put_Option 1", "PackageMatchFilter.put_Value CC Switch",
                         "MatchFilterVector.Append", "PackageCatalog.FindPackagesAsync",
                         // the source search
                         "PackageManager.GetPackageCatalogByName winget",
                         "PackageCatalogReference3.put_AcceptSourceAgreements 1",
                         "PackageCatalogReference.ConnectAsync", "create FindPackagesOptions",
                         "create PackageMatchFilter", "PackageMatchFilter.put_Field 1",
                         "PackageMatchFilter.put_Option 1", "PackageMatchFilter.put_Value farion1231.CC-Switch",
                         "MatchFilterVector.Append", "PackageCatalog.FindPackagesAsync",
                         // the options and the installation
                         "create InstallOptions", "InstallOptions.put_PackageInstallMode 1",
                         "InstallOptions.put_PackageInstallScope 1", "InstallOptions5.put_AcceptPackageAgreements 1",
                         "InstallOptions.put_AllowHashMismatch 0", "InstallOptions4.put_Force 0",
                         "PackageManager.InstallPackageAsync farion1231.CC-Switch", "InstallOperation.put_Progress",
                         // the check afterwards
                         "PackageManager.GetLocalPackageCatalog 0", "PackageCatalogReference.ConnectAsync",
                         "create FindPackagesOptions", "create PackageMatchFilter", "PackageMatchFilter.put_Field 2",
                         "PackageMatchFilter.put_Option 1", "PackageMatchFilter.put_Value CC Switch",
                         "MatchFilterVector.Append", "PackageCatalog.FindPackagesAsync", "RoUninitialize"}));
  // The releases come in reverse order of acquisition, ending with the package manager, and the
  // apartment is left only after the last of them.
  EXPECT_THAT(tail(log, 6), ElementsAre("release InstallResult", "release InstallOperation", "release InstallOptions",
                                        "release CatalogPackage", "release PackageManager", "RoUninitialize"));
  // A count of zero means every object the fake handed out was released exactly once.
  EXPECT_EQ(world.live_objects(), 0);
  // Exactly one progress event is emitted on success, and its `percent` is `null`. No later phase
  // is expected because the fake installation reports no progress.
  EXPECT_THAT(app.events(), ElementsAre(RecordingAppHandle::Event{
                                std::string(kInstallProgressEvent), R"({"product":"CC Switch","phase":"准备中","percent":null})"}));
  EXPECT_TRUE(clock.pauses.empty());  // finished operations are read at once
}

// An application handle that writes each event into the fake world's log, so that the events
// and the package manager's calls can be seen in one order.
class WorldLoggingAppHandle : public RecordingAppHandle {
 public:
  // Holds a reference to the world, so the world must outlive this handle. In the test below, both
  // are locals of the same loop pass.
  explicit WorldLoggingAppHandle(fake::World& world) : world_(world) {}
  // The note goes into the world's log before the event is recorded, so its position sits among
  // the package manager calls that surround the emit.
  void emit(std::string_view event, std::string_view payload) override {
    world_.note("emit " + std::string(payload));
    RecordingAppHandle::emit(event, payload);
  }

 private:
  fake::World& world_;
};

// "准备中" is sent once the installed check has found nothing and before the source catalog is
// opened, also when the source search then fails.
TEST(InstallProduct, ThePreparingEventComesBetweenTheInstalledCheckAndTheSourceSearch) {
  // The `false` pass empties the source, so the search fails, yet the event must still have been
  // sent.
  for (bool found_in_source : {true, false}) {
    fake::Script script;
    if (!found_in_source) script.available.clear();
    fake::World world(script);
    ManualClock clock;
    WorldLoggingAppHandle app(world);
    (void)install_product(app, Product::kCodex, testing::fake_install_deps(world, clock));
    const auto log = world.log();
    // Returns the index of the first matching entry, or the log size when the entry is missing.
    // That is why the `ASSERT_LT` below guards the later comparisons.
    const auto position = [&](const std::string& entry) {
      return std::find(log.begin(), log.end(), entry) - log.begin();
    };
    const auto preparing = position(R"(emit {"product":"Codex","phase":"准备中","percent":null})");
    ASSERT_LT(preparing, std::ssize(log)) << found_in_source;
    // The first `FindPackagesAsync` belongs to the installed check, so the event must follow the
    // end of that check.
    EXPECT_LT(position("PackageCatalog.FindPackagesAsync"), preparing) << found_in_source;
    EXPECT_LT(preparing, position("PackageManager.GetPackageCatalogByName msstore")) << found_in_source;
    // Even the failing source search produces no second event.
    EXPECT_EQ(app.events().size(), 1u) << found_in_source;
  }
}

// When the installed check finds the product, the run succeeds without ever touching the source or
// the options.
TEST(InstallProduct, AnInstalledProductNeedsNoSearchNoOptionsAndNoEvent) {
  fake::Script script;
  script.installed = {"cc switch"};  // matched without regard to case
  fake::World world(script);
  ManualClock clock;
  RecordingAppHandle app;
  ASSERT_TRUE(install_product(app, Product::kCcSwitch, testing::fake_install_deps(world, clock)).ok());
  const auto log = world.log();
  // Opening the source catalog by name would be the first step of the search, so its absence shows
  // that no search took place.
  EXPECT_EQ(std::count(log.begin(), log.end(), "PackageManager.GetPackageCatalogByName winget"), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "create InstallOptions"), 0);
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(world.live_objects(), 0);
}

// `InstallPackageAsync` is logged, then fails. No operation or result exists yet, so the tail
// starts with the options.
TEST(InstallProduct, FailureBeforeTheInstallationReleasesOptionsPackageManagerThenLeaves) {
  fake::Script script;
  script.answers["PackageManager.InstallPackageAsync"] = failing();
  fake::World world(script);
  ManualClock clock;
  RecordingAppHandle app;
  ASSERT_FALSE(install_product(app, Product::kCodex, testing::fake_install_deps(world, clock)).ok());
  EXPECT_THAT(tail(world.log(), 5), ElementsAre("PackageManager.InstallPackageAsync 9PLM9XGG6VKS",
                                                "release InstallOptions", "release CatalogPackage",
                                                "release PackageManager", "RoUninitialize"));
}

// An installation that ends by an exception releases everything in the order of a normal exit.
TEST(InstallProduct, AnExceptionReleasesInTheSameOrder) {
  // `started_reads = 1` makes the installation read as still running once, which forces one pause.
  // The replaced `sleep` throws on that pause, while the operation is held.
  fake::Script script;
  script.install.started_reads = 1;
  fake::World world(script);
  ManualClock clock;
  InstallDeps deps = testing::fake_install_deps(world, clock);
  deps.clock.sleep = [](std::chrono::milliseconds) { throw std::runtime_error("ended"); };
  RecordingAppHandle app;
  // The exception passes through `install_product` instead of being turned into a `Result`.
  EXPECT_THROW((void)install_product(app, Product::kCodex, deps), std::runtime_error);
  // The same order as a normal exit, minus `InstallResult`, which was never obtained because the
  // throw came during the wait.
  EXPECT_THAT(tail(world.log(), 5), ElementsAre("release InstallOperation", "release InstallOptions",
                                                "release CatalogPackage", "release PackageManager", "RoUninitialize"));
  EXPECT_EQ(world.live_objects(), 0);
}

// `kFalse` is a success status, so it must still be balanced by exactly one uninitialize. With the
// product installed, the run ends after the installed check.
TEST(InstallProduct, AnInitializeAnsweringFalseStillJoinsAndIsBalanced) {
  fake::Script script;
  script.initialize_status = abi::kFalse;
  script.installed = {kCodexInstalled};
  fake::World world(script);
  ManualClock clock;
  RecordingAppHandle app;
  ASSERT_TRUE(install_product(app, Product::kCodex, testing::fake_install_deps(world, clock)).ok());
  const auto log = world.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "RoUninitialize"), 1);
}

// The executable path is checked, and then the metadata is ensured, all before the apartment is
// joined.
TEST(InstallProduct, ProgramPathProblemsComeFirst) {
  fake::World world;
  ManualClock clock;
  RecordingAppHandle app;
  InstallDeps deps = testing::fake_install_deps(world, clock);
  // With no path at all, the first message is returned.
  deps.executable_path = [] { return std::optional<std::filesystem::path>(); };
  EXPECT_EQ(install_product(app, Product::kCodex, deps).error(), "无法定位 QM 程序。");
  // A bare file name has no parent folder, which gives the second message.
  deps.executable_path = [] { return std::optional<std::filesystem::path>("qm-agent"); };
  EXPECT_EQ(install_product(app, Product::kCodex, deps).error(), "无法定位 QM 文件夹。");
  deps.executable_path = [] { return std::optional<std::filesystem::path>("/opt/qm/qm-agent"); };
  std::filesystem::path seen;
  // The fake records the folder it is handed, which is the executable's parent. Its failure text
  // must come back unchanged.
  deps.ensure_metadata = [&](const std::filesystem::path& folder) {
    seen = folder;
    return Result<void>(fail("无法保存 QM 安装组件，请检查可用空间。"));
  };
  EXPECT_EQ(install_product(app, Product::kCodex, deps).error(), "无法保存 QM 安装组件，请检查可用空间。");
  EXPECT_EQ(seen, std::filesystem::path("/opt/qm"));
  // An empty log shows that no package manager call and no `RoInitialize` happened for any of the
  // three failures.
  EXPECT_TRUE(world.log().empty());  // the apartment was never joined
}

// The waits, with the injected clock: catalog operations 100 ms up to 120 s, the installation
// 200 ms up to 1200 s.
struct WaitRow {
  // One deadline case.
  const char* name;
  // `setup` sets how many status reads an operation stays running for.
  std::function<void(fake::Script&)> setup;
  bool succeeds;
  std::string message;
  // `pauses` is the expected number of sleeps the clock records across the whole run.
  std::size_t pauses;
  // `pause` is the length every one of those sleeps must have.
  std::chrono::milliseconds pause;
  std::string cancelled;  // the operation asked to cancel ("" for none)
};

class Waits : public ::testing::TestWithParam<WaitRow> {};

// The run uses `Product::kCodex`. The three catalog connections (the installed check, the source
// search and the check afterwards) each take the same `connect` script, so a per-operation count
// can show up three times in `pauses`.
TEST_P(Waits, PollAndStopAtTheDeadline) {
  const WaitRow& row = GetParam();
  fake::Script script;
  row.setup(script);
  fake::World world(script);
  ManualClock clock;
  RecordingAppHandle app;
  Result<void> result = install_product(app, Product::kCodex, testing::fake_install_deps(world, clock));
  EXPECT_EQ(result.ok(), row.succeeds);
  if (!row.succeeds) {
    EXPECT_EQ(result.error(), row.message);
  }
  const auto pauses = clock.pauses;
  EXPECT_EQ(pauses.size(), row.pauses);
  // `all_of` on an empty list is true, so rows with zero pauses would pass this check trivially.
  // Every row here expects at least 5 pauses.
  EXPECT_TRUE(std::all_of(pauses.begin(), pauses.end(), [&](auto pause) { return pause == row.pause; }));
  const auto log = world.log();
  // `Cancel` must be called on the timed-out operation only, and exactly once, even when the
  // cancel itself fails.
  for (const char* operation : {"ConnectOperation", "FindPackagesOperation", "InstallOperation"}) {
    const std::string cancel = std::string(operation) + ".Cancel";
    EXPECT_EQ(std::count(log.begin(), log.end(), cancel), row.cancelled == operation ? 1 : 0) << cancel;
  }
  EXPECT_EQ(world.live_objects(), 0);
}

// Message for any catalog operation that exceeds its deadline, whether connecting or searching.
const std::string kTimeout = "连接安装源超时，请检查网络后重试。";
// Message for an installation that exceeds its deadline.
const std::string kInstallTimeout = "Codex 安装等待超时，请先检查 Windows 中的安装状态再重试。";

// Worked counts: 100 ms pauses up to 120 s give 1200 pauses, and 200 ms pauses up to 1200 s give
// 6000. `ConnectRunsAWhile` has 3 reads running for each of the 3 connections, so 9 pauses.
// `ConnectFinishesOnTheLastPass` reaches 1200 on each connection, so 3600 pauses, all within the
// deadline. A timeout on the first connection stops the run, so it shows only 1200 pauses.
INSTANTIATE_TEST_SUITE_P(
    Deadlines, Waits,
    ::testing::Values(
        WaitRow{"ConnectRunsAWhile", [](fake::Script& s) { s.connect.started_reads = 3; }, true, "", 9,
                std::chrono::milliseconds(100), ""},
        WaitRow{"ConnectTimesOut", [](fake::Script& s) { s.connect.started_reads = 1'000'000; }, false, kTimeout,
                1200, std::chrono::milliseconds(100), "ConnectOperation"},
        WaitRow{"ConnectTimesOutAndCancelFails",
                [](fake::Script& s) {
                  // Far more reads than the deadline allows, so the first connection times out.
                  s.connect.started_reads = 1'000'000;
                  // A failed `Cancel` is still logged once, and the timeout message is kept rather
                  // than replaced.
                  s.answers["ConnectOperation.Cancel"] = failing();
                },
                false, kTimeout, 1200, std::chrono::milliseconds(100), "ConnectOperation"},
        WaitRow{"ConnectTimesOutAndTheQueryForTheCancelFails",
                [](fake::Script& s) {
                  // With the query before the cancel failing, `Cancel` is never called, which is
                  // why this row expects "" for `cancelled`.
                  s.connect.started_reads = 1'000'000;
                  // the 1201 reads of the wait succeed; the query before the cancel does not
                  s.answers["query ConnectOperation.AsyncInfo"] = fake::Answer{abi::kNoInterface, false, 1201};
                },
                false, kTimeout, 1200, std::chrono::milliseconds(100), ""},
        WaitRow{"SearchTimesOut", [](fake::Script& s) { s.search.started_reads = 1'000'000; }, false, kTimeout, 1200,
                std::chrono::milliseconds(100), "FindPackagesOperation"},
        WaitRow{"ConnectFinishesOnTheLastPass", [](fake::Script& s) { s.connect.started_reads = 1200; }, true, "",
                3600, std::chrono::milliseconds(100), ""},
        WaitRow{"InstallationRunsAWhile", [](fake::Script& s) { s.install.started_reads = 5; }, true, "", 5,
                std::chrono::milliseconds(200), ""},
        WaitRow{"InstallationTimesOut", [](fake::Script& s) { s.install.started_reads = 1'000'000; }, false,
                kInstallTimeout, 6000, std::chrono::milliseconds(200), "InstallOperation"},
        WaitRow{"InstallationTimesOutAndCancelFails",
                [](fake::Script& s) {
                  // The installation is still running at its deadline, so 6000 pauses of 200 ms
                  // are followed by one cancel attempt.
                  s.install.started_reads = 1'000'000;
                  // As with the connection, a failing `Cancel` leaves the timeout message as the
                  // result.
                  s.answers["InstallOperation.Cancel"] = failing();
                },
                false, kInstallTimeout, 6000, std::chrono::milliseconds(200), "InstallOperation"},
        WaitRow{"InstallationFinishedOnTheLastRead", [](fake::Script& s) { s.install.started_reads = 6000; }, true,
                "", 6000, std::chrono::milliseconds(200), ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::install
