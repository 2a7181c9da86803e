// The test-build double behind the program's package manager, as QM_TEST_PACKAGE_MANAGER
// chooses it (ctest runs this once per choice).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "install/apps_install.h"
#include "install/deployment_metadata.h"
#include "install/install_product.h"
#include "install/install_progress.h"
#include "support/package_manager_double/package_manager_double.h"
#include "support/recording_app_handle.h"
#include "test_support.h"

namespace qm::install {
namespace {

using ::testing::Contains;

TEST(PackageManagerDouble, InstallsBothProductsAsTheEnvironmentSays) {
  // The test cannot choose a mode itself: ctest must set the variable, and if it is missing the
  // test stops before any installation runs.
  const char* choice = std::getenv("QM_TEST_PACKAGE_MANAGER");
  ASSERT_NE(choice, nullptr);
  const std::string mode = choice;

  testing::TempDir folder;
  qm::testing::RecordingAppHandle app;
  const InstallDeps install_deps{
      package_manager_double_runtime(), PollClock::system(), [&] { return std::optional(folder.path() / "qm"); },
      [](const std::filesystem::path& at) { return ensure_deployment_metadata(at); }};
  // The check answers false on its first call only and true on every later call, because checks++
  // > 0 is false only while the counter is still 0.
  std::atomic<int> checks{0};
  AppsInstallDeps deps{[&](std::string_view) { return Result<bool>(checks++ > 0); },
                       [&](platform::frame::AppHandle& handle, Product product) {
                         return install_product(handle, product, install_deps);
                       }};
  Result<void> result = ensure_apps_installed(app, deps);

  std::vector<std::string> payloads;
  for (const auto& event : app.events()) payloads.push_back(event.payload);
  // Each expectation uses Contains rather than an exact sequence, so these payloads are checked
  // for presence only and the order between products is not checked.
  EXPECT_THAT(payloads, Contains(R"({"product":"Codex","phase":"下载中","percent":25})"));
  EXPECT_THAT(payloads, Contains(R"({"product":"CC Switch","phase":"安装中","percent":50})"));
  // This payload lists its keys in a different order from the two above, and Contains matches the
  // text exactly, so it must be written here just as it is emitted.
  EXPECT_THAT(payloads, Contains(R"({"percent":100,"phase":"已就绪","product":"Codex"})"));
  if (mode == "ok") {
    EXPECT_TRUE(result.ok()) << result.error();
  } else {
    // Any mode other than "ok" and "fail-cc-switch" fails here instead of passing silently.
    ASSERT_EQ(mode, "fail-cc-switch");
    ASSERT_FALSE(result.ok());
    // The error is prefixed with the product's display name, and the message carries the HRESULT
    // in hexadecimal.
    EXPECT_EQ(result.error(), "CC Switch：CC Switch 安装未完成（0x80070005），请检查网络或安装权限后重试。");
  }
}

}  // namespace
}  // namespace qm::install
