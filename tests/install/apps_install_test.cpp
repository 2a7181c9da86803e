// Both products side by side: events per product, the joined failure text, abnormal ends, and
// the whole path on this system, where the package manager's classes are not registered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <stdexcept>

#include "install/apps_install.h"
#include "install/deployment_metadata.h"
#include "install/install_progress.h"
#include "support/recording_app_handle.h"
#include "test_support.h"

namespace qm::install {
namespace {

using qm::testing::RecordingAppHandle;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::string step(std::string_view product, std::string_view phase, bool percent) {
  // Shorthand for the payload the install step sends for one product and phase.
  return step_event_payload(product, phase, percent);
}

// The payloads the app saw for one product, in order.
std::vector<std::string> events_of(const RecordingAppHandle& app, std::string_view product) {
  std::vector<std::string> payloads;
  for (const auto& event : app.events()) {
    // Every event the app saw must be the install-progress event, whichever product it concerns.
    EXPECT_EQ(event.name, kInstallProgressEvent);
    // Matches the product member as JSON text, so a Codex payload never counts for CC Switch, and
    // the reverse.
    if (event.payload.find("\"product\":\"" + std::string(product) + "\"") != std::string::npos) {
      payloads.push_back(event.payload);
    }
  }
  return payloads;
}

TEST(StepEvent, KeysAreSorted) {
  // Members come out in sorted key order; percent is 100 when the flag is set and null otherwise.
  EXPECT_EQ(step_event_payload("CC Switch", "已就绪", true),
            R"({"percent":100,"phase":"已就绪","product":"CC Switch"})");
  EXPECT_EQ(step_event_payload("Codex", "检查中", false),
            R"({"percent":null,"phase":"检查中","product":"Codex"})");
}

TEST(CodexPackageScript, IsTheExactText) {
  // The presence check exits 0 when the package is found, 1 when it is not, and 2 when the query
  // itself throws.
  EXPECT_EQ(CODEX_PACKAGE_SCRIPT,
            "$ErrorActionPreference='Stop'; try { if(Get-AppxPackage -Name OpenAI.Codex){exit 0}; exit 1 } "
            "catch { exit 2 }");
  EXPECT_EQ(CODEX_PACKAGE_SCRIPT.size(), 110u);
}

// What each product's step meets: the presence checks' answers in turn and the installation.
struct Scenario {
  const char* name;
  // Answers are handed out in order, one to each presence check; at() throws on an extra check
  // beyond the plan.
  std::vector<Result<bool>> codex_checks;
  std::map<Product, Result<void>> installs;  // absent: install_product is not expected
  // Expected payloads for each product, in order.
  std::vector<std::string> codex_events;
  std::vector<std::string> cc_switch_events;
  // The expected joined failure text, or nullopt when the whole call must succeed.
  std::optional<std::string> failure;
};

class EnsureAppsInstalled : public ::testing::TestWithParam<Scenario> {};

TEST_P(EnsureAppsInstalled, SendsStepEventsAndJoinsFailures) {
  const Scenario& scenario = GetParam();
  RecordingAppHandle app;
  // The counter is atomic and the install list is locked because the two products' steps run at
  // the same time, as the promise test below requires.
  std::atomic<std::size_t> checks{0};
  std::mutex mutex;
  std::vector<Product> installed;
  AppsInstallDeps deps{[&](std::string_view script) {
                         EXPECT_EQ(script, CODEX_PACKAGE_SCRIPT);
                         return scenario.codex_checks.at(checks++);
                       },
                       [&](platform::frame::AppHandle&, Product product) {
                         std::lock_guard<std::mutex> lock(mutex);
                         installed.push_back(product);
                         return scenario.installs.at(product);
                       }};
  Result<void> result = ensure_apps_installed(app, deps);
  // Exactly the planned checks and installs happen, with none skipped and none extra.
  EXPECT_EQ(checks.load(), scenario.codex_checks.size());
  EXPECT_EQ(installed.size(), scenario.installs.size());
  EXPECT_THAT(events_of(app, "Codex"), ElementsAreArray(scenario.codex_events));
  EXPECT_THAT(events_of(app, "CC Switch"), ElementsAreArray(scenario.cc_switch_events));
  if (scenario.failure) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), *scenario.failure);
  } else {
    // Streams the failure text into the test message if the call fails unexpectedly.
    EXPECT_TRUE(result.ok()) << result.error();
  }
}

const std::string kCodexChecking = step("Codex", "检查中", false);
const std::string kCodexReady = step("Codex", "已就绪", true);
const std::string kCodexFailed = step("Codex", "失败", false);
const std::string kCcChecking = step("CC Switch", "检查中", false);
const std::string kCcReady = step("CC Switch", "已就绪", true);
const std::string kCcFailed = step("CC Switch", "失败", false);
const Result<void> kOk{};
// Turns a failure into a Result<void> so it fits the installs map.
Result<void> failed(std::string text) { return fail(std::move(text)); }

// CC Switch is installed in every case. Codex is installed only after a check answers false, and a
// check that fails ends the Codex step with that text as its line. BothFailCodexLineFirst shows
// the join: each line is the product name, a full-width colon and the reason, with Codex first and
// the lines joined by a newline.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnsureAppsInstalled,
    ::testing::Values(Scenario{"BothPresent",
                               {true},
                               {{Product::kCcSwitch, kOk}},
                               {kCodexChecking, kCodexReady},
                               {kCcChecking, kCcReady},
                               std::nullopt},
                      Scenario{"CodexInstalledThenFound",
                               {false, true},
                               {{Product::kCodex, kOk}, {Product::kCcSwitch, kOk}},
                               {kCodexChecking, kCodexReady},
                               {kCcChecking, kCcReady},
                               std::nullopt},
                      Scenario{"CodexInstalledButStillMissing",
                               {false, false},
                               {{Product::kCodex, kOk}, {Product::kCcSwitch, kOk}},
                               {kCodexChecking, kCodexFailed},
                               {kCcChecking, kCcReady},
                               "Codex：尚未确认 Codex 安装完成，请稍后重试。"},
                      Scenario{"CodexQueryFailsInsidePowerShell",
                               {fail("无法检测 Windows 应用状态，请稍后重试。")},
                               {{Product::kCcSwitch, kOk}},
                               {kCodexChecking, kCodexFailed},
                               {kCcChecking, kCcReady},
                               "Codex：无法检测 Windows 应用状态，请稍后重试。"},
                      Scenario{"SecondCheckFails",
                               {false, fail("Windows 安装或检测超时，请稍后重试。")},
                               {{Product::kCodex, kOk}, {Product::kCcSwitch, kOk}},
                               {kCodexChecking, kCodexFailed},
                               {kCcChecking, kCcReady},
                               "Codex：Windows 安装或检测超时，请稍后重试。"},
                      Scenario{"OnlyCcSwitchFails",
                               {true},
                               {{Product::kCcSwitch, failed("安装源中找不到 CC Switch，请稍后重试。")}},
                               {kCodexChecking, kCodexReady},
                               {kCcChecking, kCcFailed},
                               "CC Switch：安装源中找不到 CC Switch，请稍后重试。"},
                      Scenario{"BothFailCodexLineFirst",
                               {false},
                               {{Product::kCodex, failed("A")}, {Product::kCcSwitch, failed("B")}},
                               {kCodexChecking, kCodexFailed},
                               {kCcChecking, kCcFailed},
                               "Codex：A\nCC Switch：B"}),
    [](const auto& info) { return std::string(info.param.name); });

// Codex's install waits until CC Switch has already failed, so the CC Switch outcome arrives
// first, yet the Codex line must still lead. If the steps ran one after the other with Codex
// first, the wait would never end.
TEST(EnsureAppsInstalled, CodexLineComesFirstEvenWhenCcSwitchFailsFirst) {
  RecordingAppHandle app;
  std::promise<void> cc_switch_failed;
  AppsInstallDeps deps{[](std::string_view) { return Result<bool>(false); },
                       [&](platform::frame::AppHandle&, Product product) -> Result<void> {
                         if (product == Product::kCcSwitch) {
                           // Lets the waiting Codex install go on. The promise is set only once,
                           // since each product's install runs once.
                           cc_switch_failed.set_value();
                           return fail("CC late");
                         }
                         cc_switch_failed.get_future().wait();
                         return fail("Codex later");
                       }};
  Result<void> result = ensure_apps_installed(app, deps);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Codex：Codex later\nCC Switch：CC late");
}

TEST(EnsureAppsInstalled, AStepThatEndsAbnormallyGetsItsLineAndTheOtherRunsToItsEnd) {
  // Runs once with each product as the one whose install throws, while the other fails normally.
  for (Product broken : kProducts) {
    RecordingAppHandle app;
    AppsInstallDeps deps{[](std::string_view) { return Result<bool>(false); },
                         [&](platform::frame::AppHandle&, Product product) -> Result<void> {
                           if (product == broken) throw std::runtime_error("gone");
                           return fail("它的原因");
                         }};
    Result<void> result = ensure_apps_installed(app, deps);
    ASSERT_FALSE(result.ok());
    // A throwing step gets the fixed unexpected-end line instead of name and reason. Its only
    // event is the checking one, with no failed event after it.
    if (broken == Product::kCodex) {
      EXPECT_EQ(result.error(), "Codex 安装过程意外结束，请重试。\nCC Switch：它的原因");
      EXPECT_THAT(events_of(app, "Codex"), ElementsAre(kCodexChecking));
    } else {
      EXPECT_EQ(result.error(), "Codex：它的原因\nCC Switch 安装过程意外结束，请重试。");
      EXPECT_THAT(events_of(app, "CC Switch"), ElementsAre(kCcChecking));
    }
  }
}

TEST(FormatInstallFailure, GivesOneLinePerOutcome) {
  // A success gives no line, a failure gives name, full-width colon and reason, and a missing
  // outcome (nullopt) gives the unexpected-end text.
  EXPECT_EQ(format_install_failure("Codex", Result<void>()), std::nullopt);
  EXPECT_EQ(format_install_failure("CC Switch", Result<void>(fail("原因。"))), "CC Switch：原因。");
  EXPECT_EQ(format_install_failure("Codex", std::nullopt), "Codex 安装过程意外结束，请重试。");
}

// The real install_product on this system: it writes the metadata file into a temporary program
// folder, joins the apartment through the system's runtime, and the class creation answers
// "class not registered", as on a Windows machine without the package manager.
TEST(EnsureAppsInstalled, WithoutAPackageManagerBothProductsNameTheMissingService) {
  testing::TempDir folder;
  RecordingAppHandle app;
  // Uses the real runtime and clock, a program folder named qm-agent inside the temporary folder,
  // and the real metadata writer.
  const InstallDeps install_deps{
      RuntimeDeps::system(), PollClock::system(), [&] { return std::optional(folder.path() / "qm-agent"); },
      [](const std::filesystem::path& at) { return ensure_deployment_metadata(at); }};
  AppsInstallDeps deps{[](std::string_view) { return Result<bool>(false); },
                       [&](platform::frame::AppHandle& handle, Product product) {
                         // Both products go through the real install_product, and the presence
                         // check always answers false, so Codex reaches it too.
                         return install_product(handle, product, install_deps);
                       }};
  Result<void> result = ensure_apps_installed(app, deps);
  ASSERT_FALSE(result.ok());
  const std::string missing =
      "无法连接 Windows 安装服务，请在微软商店更新“应用安装程序”后重试（0x80040154）。";
  // Both lines carry the same service message, so each product failed the same way on its own.
  EXPECT_EQ(result.error(), "Codex：" + missing + "\nCC Switch：" + missing);
  // Each step sends checking then failed, with nothing between.
  EXPECT_THAT(events_of(app, "Codex"), ElementsAre(kCodexChecking, kCodexFailed));
  EXPECT_THAT(events_of(app, "CC Switch"), ElementsAre(kCcChecking, kCcFailed));
  // The metadata file must exist at this path with this exact size; file_size throws if it is
  // missing.
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "Microsoft.Management.Deployment.winmd"), 64280u);
}

}  // namespace
}  // namespace qm::install
