// No Secret Service at all: the session bus address points nowhere.
#include <gtest/gtest.h>

#include <cstdlib>

#include "settings/key_store.h"
#include "settings/settings_commands.h"
#include "support/recording_app_handle.h"

namespace qm::settings {
namespace {

// Before the first call into libsecret, which connects once per process.
const bool kNoBus = [] {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qm-no-session-bus", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  return true;
}();

// The settings commands over the system's store, which cannot be reached.
class UnreachableSecretService : public ::testing::Test {
 protected:
  UnreachableSecretService() {
    services.store = &platform::credentials::system_credential_store();
    services.lock = &lock;
    services.start_policy_refresh = [this](std::string) { ++refreshes; };
  }

  OperationLock lock;
  int refreshes = 0;
  SettingsServices services;
};

TEST_F(UnreachableSecretService, LoadGivesTheReadText) {
  ASSERT_TRUE(kNoBus);
  Result<std::optional<std::string>> loaded = load_api_key();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "无法读取保存的 API Key，请检查系统凭据管理器。");
}

TEST_F(UnreachableSecretService, LoadSettingsPassesTheTextOn) {
  Result<SettingsStatus> status = load_settings(services);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "无法读取保存的 API Key，请检查系统凭据管理器。");
  EXPECT_EQ(refreshes, 0);
}

TEST_F(UnreachableSecretService, SaveGivesTheWriteText) {
  testing::RecordingAppHandle app;
  Result<ActionResult> saved = save_api_key(app, "sk-live-0123456789abcdef", true, services);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "API Key 无法保存到系统密钥存储，请检查凭据管理器或钥匙串权限。");
  EXPECT_EQ(refreshes, 0);
  EXPECT_TRUE(lock.try_begin());
}

}  // namespace
}  // namespace qm::settings
