// The settings commands on paths that need a store behaving badly on demand.
// The ordinary paths run against a real Secret Service (secret_service_test.cpp).
#include "settings/settings_commands.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "settings/key_store.h"
#include "support/fake_credential_store.h"
#include "support/recording_app_handle.h"

namespace qm::settings {
namespace {

using platform::credentials::CredentialError;
using testing::FakeCredentialStore;
using testing::RecordingAppHandle;

// Target name under which these tests place and inspect the stored key record.
const std::string kTarget = "codex-api-key.Quillmote AI Assistant";
const std::string kSavingEvent = R"({"message":"正在保存 API Key…"})";

// Each test gets a fresh fake store, an unlocked OperationLock, an empty list of refresh keys and
// a recording app handle; services() wires the first three into the commands.
struct Fixture : ::testing::Test {
  FakeCredentialStore store;
  OperationLock lock;
  std::vector<std::string> refreshes;
  RecordingAppHandle app;

  SettingsServices services() {
    SettingsServices s;
    s.store = &store;
    s.lock = &lock;
    // Every key passed to start_policy_refresh lands in refreshes, so a test can assert that a
    // failed path started no refresh.
    s.start_policy_refresh = [this](std::string key) { refreshes.push_back(std::move(key)); };
    return s;
  }
};

using SettingsCommandsWithFakeStore = Fixture;

// Both error kinds yield the same save text, the earlier key stays in the store, no refresh starts
// and the lock is released after each failure.
TEST_F(SettingsCommandsWithFakeStore, WriteErrorsOfEitherKindGiveTheSaveText) {
  store.put(kTarget, *detail::encode_key_blob("sk-earlier-key-0001"));
  for (auto kind : {CredentialError::Kind::kMissing, CredentialError::Kind::kFailure}) {
    store.fail_writes(CredentialError{kind, 5});
    Result<ActionResult> saved = save_api_key(app, "sk-new-key-000000002", true, services());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "API Key 无法保存到系统密钥存储，请检查凭据管理器或钥匙串权限。");
  }
  EXPECT_TRUE(refreshes.empty());
  // Two attempts leave two events, so each save emits exactly one event before its write fails.
  EXPECT_EQ(app.events().size(), 2u);
  EXPECT_EQ(detail::decode_key_blob(store.get(kTarget)->blob), "sk-earlier-key-0001");
  // try_begin succeeding shows that neither failed save left the lock held.
  EXPECT_TRUE(lock.try_begin());
}

// An exception thrown by the store mid-save escapes save_api_key and leaves the lock abandoned;
// later saves are then refused without emitting anything or reaching the store.
TEST_F(SettingsCommandsWithFakeStore, BodyThatBreaksDownWhileHoldingTheLockAbandonsIt) {
  store.throw_on_write(true);
  EXPECT_THROW(static_cast<void>(save_api_key(app, "sk-0123456789abcdef", true, services())),
               std::runtime_error);
  EXPECT_TRUE(lock.abandoned());
  store.throw_on_write(false);

  const int events_before = static_cast<int>(app.events().size());
  Result<ActionResult> later = save_api_key(app, "sk-0123456789abcdef", true, services());
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "请等待当前操作完成。");
  EXPECT_EQ(static_cast<int>(app.events().size()), events_before);
  // Only the throwing attempt reached the store; the refused save never wrote.
  EXPECT_EQ(store.writes(), 1);

  // Reading settings never takes the lock.
  Result<SettingsStatus> status = load_settings(services());
  ASSERT_TRUE(status);
  // The throwing write stored nothing, so there is no key to report.
  EXPECT_FALSE(status->configured);
}

TEST_F(SettingsCommandsWithFakeStore, LoadSettingsPassesTheReadErrorOn) {
  // A read failure surfaces as load_settings' error text and starts no refresh.
  store.fail_reads(CredentialError{CredentialError::Kind::kFailure, 1312});
  Result<SettingsStatus> status = load_settings(services());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "无法读取保存的 API Key，请检查系统凭据管理器。");
  EXPECT_TRUE(refreshes.empty());
}

// An empty stored blob is reported as not configured, yet a mask of eight dots is still produced.
TEST_F(SettingsCommandsWithFakeStore, LoadSettingsOfAnEmptyStoredKey) {
  store.put(kTarget, "");
  Result<SettingsStatus> status = load_settings(services());
  ASSERT_TRUE(status);
  EXPECT_EQ(to_json(*status), R"({"configured":false,"masked_key":"••••••••"})");
  EXPECT_TRUE(refreshes.empty());
}

// Fields come out in declaration order with no whitespace; nullopt becomes null and an embedded
// quote is backslash-escaped.
TEST(SettingsRecords, CompactJsonInDeclaredOrder) {
  EXPECT_EQ(to_json(SettingsStatus{false, std::nullopt}), R"({"configured":false,"masked_key":null})");
  EXPECT_EQ(to_json(SettingsStatus{true, "abc••••ijkl"}),
            R"({"configured":true,"masked_key":"abc••••ijkl"})");
  EXPECT_EQ(to_json(ActionResult{"API Key 已保存。", "abc••••ijkl"}),
            R"({"message":"API Key 已保存。","masked_key":"abc••••ijkl"})");
  EXPECT_EQ(to_json(ActionResult{"x\"y", std::nullopt}), R"({"message":"x\"y","masked_key":null})");
}

TEST(SetupProgress, OneEventWithTheMessage) {
  RecordingAppHandle app;
  emit_setup_progress(app, "正在检查启动环境…");
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "setup-progress");
  EXPECT_EQ(app.events()[0].payload, R"({"message":"正在检查启动环境…"})");
}

// Every emit throws, to check that progress reporting swallows the failure.
struct ThrowingAppHandle : RecordingAppHandle {
  void emit(std::string_view, std::string_view) override { throw std::runtime_error("window gone"); }
};

TEST(SetupProgress, AFailedEmissionIsIgnored) {
  ThrowingAppHandle app;
  EXPECT_NO_THROW(emit_setup_progress(app, "x"));
}

}  // namespace
}  // namespace qm::settings
