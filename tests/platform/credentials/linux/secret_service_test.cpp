// The credential store and the settings commands against a real, private Secret
// Service (run through tests/support/with-secret-service.sh).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/credentials/credential_store.h"
#include "platform/credentials/linux/secret_service_probe.h"
#include "settings/api_key.h"
#include "settings/key_store.h"
#include "settings/settings_commands.h"
#include "support/fake_credential_store.h"
#include "support/recording_app_handle.h"

namespace qm::settings {
namespace {

using testing::clear_target;
using testing::CountingStore;
using testing::items_for_target;
using testing::kKeyTarget;
using testing::put_raw;
using testing::RecordingAppHandle;

// This is the single progress event a save emits once it gets past confirmation and the lock.
const std::string kSavingEvent = R"({"message":"正在保存 API Key…"})";

// Clearing the target before each test means a test never sees items left by an earlier one. store
// is the process-wide system store, not a copy.
class SecretService : public ::testing::Test {
 protected:
  void SetUp() override { clear_target(kKeyTarget); }

  platform::credentials::CredentialStore& store = platform::credentials::system_credential_store();

  // A failed load counts as a test failure and shows its text. The helper then returns nullopt, so
  // the caller's comparison still runs.
  std::optional<std::string> stored_key() {
    Result<std::optional<std::string>> loaded = load_api_key();
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
    return loaded ? *loaded : std::nullopt;
  }
  // The ASSERTs return only from this helper, so the calling test goes on after a failed write.
  void store_key(const std::string& key) {
    Result<CredentialEntry> entry = open_key_entry();
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->write_key(key));
  }
};

// Absence looks different at the two levels. load_api_key succeeds with no value, while the raw
// store read fails with kMissing.
TEST_F(SecretService, NothingStoredReadsAsNone) {
  Result<std::optional<std::string>> loaded = load_api_key();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());
  const auto read = store.read(platform::credentials::kCredTypeGeneric, kKeyTarget);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, platform::credentials::CredentialError::Kind::kMissing);
}

// The Secret Service item mirrors the credential record: the blob equals encode_key_blob's output,
// alias is empty, persist is "3" and flags is "0". store.read maps these back to type 1 and
// persist 3.
TEST_F(SecretService, StoresTheRecordAndReadsTheKeyBack) {
  store_key("sk-live-0123456789abcdef");
  EXPECT_EQ(stored_key(), "sk-live-0123456789abcdef");

  const auto items = items_for_target(kKeyTarget);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, *detail::encode_key_blob("sk-live-0123456789abcdef"));
  EXPECT_EQ(items[0].attributes.at("user"), "codex-api-key");
  EXPECT_EQ(items[0].attributes.at("comment"), std::string(kKeyComment));
  EXPECT_EQ(items[0].attributes.at("alias"), "");
  EXPECT_EQ(items[0].attributes.at("persist"), "3");
  EXPECT_EQ(items[0].attributes.at("flags"), "0");

  const auto read = store.read(platform::credentials::kCredTypeGeneric, kKeyTarget);
  ASSERT_TRUE(read);
  const auto& record = *read;
  EXPECT_EQ(record.user_name, "codex-api-key");
  EXPECT_EQ(record.target_name, kKeyTarget);
  EXPECT_EQ(record.type, 1u);
  EXPECT_EQ(record.persist, 3u);
}

// The second write replaces the item, so the target still holds exactly one.
TEST_F(SecretService, ASecondSaveReplacesTheFirst) {
  store_key("sk-first-key-0000001");
  store_key("sk-second-key-000002");
  EXPECT_EQ(items_for_target(kKeyTarget).size(), 1u);
  EXPECT_EQ(stored_key(), "sk-second-key-000002");
}

// The planted item has a different user but is still found, because only type and target select
// it. The program's write then replaces that item instead of adding a second one.
TEST_F(SecretService, AWriteReplacesAnItemOfTheTargetWithOtherFields) {
  put_raw(kKeyTarget, "someone-else", *detail::encode_key_blob("sk-from-another-tool"));
  EXPECT_EQ(stored_key(), "sk-from-another-tool");  // only type and target select it
  store_key("sk-ours-0123456789");
  const auto items = items_for_target(kKeyTarget);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].attributes.at("user"), "codex-api-key");
  EXPECT_EQ(stored_key(), "sk-ours-0123456789");
}

// "sk-" plus 1277 characters is 1280, the longest key the store accepts. 1281 characters fail with
// kFailure before the wrapped store sees any write (writes stays 0), and the 1280-character key
// remains.
TEST_F(SecretService, LongestKeyIsKeptAndALongerOneRefusedBeforeTheStore) {
  const std::string longest = "sk-" + std::string(1277, 'L');
  ASSERT_EQ(longest.size(), 1280u);
  store_key(longest);
  EXPECT_EQ(stored_key(), longest);

  CountingStore counting(store);
  Result<CredentialEntry> entry = open_key_entry(counting);
  ASSERT_TRUE(entry);
  const auto refused = entry->write_key(longest + "X");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, platform::credentials::CredentialError::Kind::kFailure);
  EXPECT_EQ(counting.writes, 0);
  EXPECT_EQ(stored_key(), longest);
}

// The five-character key holds two zero bytes, and both must survive the round trip.
TEST_F(SecretService, BlobsWithZeroBytesSurvive) {
  const std::string key("a\0b\0c", 5);
  store_key(key);
  EXPECT_EQ(stored_key(), key);
}

// Blobs are planted raw, apart from the encoder. An empty blob reads as an empty key, which counts
// as success. The other cases fail with the read-failure text rather than reading as "nothing
// stored".
TEST_F(SecretService, StoredBlobsThatDoNotDecode) {
  struct Case {
    const char* name;
    std::string blob;
    bool ok;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"empty", std::string(), true, std::string()},
      {"odd length", std::string("a\0b", 3), false, std::nullopt},
      {"unpaired high surrogate", std::string("a\0\x3D\xD8", 4), false, std::nullopt},
      {"unpaired low surrogate", std::string("\x00\xDE", 2), false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Clearing first leaves the current case's item as the only one under the target.
    clear_target(kKeyTarget);
    put_raw(kKeyTarget, "codex-api-key", c.blob);
    Result<std::optional<std::string>> loaded = load_api_key();
    ASSERT_EQ(loaded.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*loaded, c.key) << c.name;
    } else {
      EXPECT_EQ(loaded.error(), "无法读取保存的 API Key，请检查系统凭据管理器。") << c.name;
    }
  }
}

// The settings commands, with the real store and the events recorded.
class SettingsCommands : public SecretService {
 protected:
  // The tests share this lock with services(), so they can hold it beforehand or check that a save
  // released it.
  OperationLock lock;
  std::vector<std::string> refreshes;
  RecordingAppHandle app;

  // The refresh callback only records the key it receives, so the tests can count refreshes and
  // compare keys.
  SettingsServices services() {
    SettingsServices s;
    s.store = &platform::credentials::system_credential_store();
    s.lock = &lock;
    s.start_policy_refresh = [this](std::string key) { refreshes.push_back(std::move(key)); };
    return s;
  }
  std::vector<RecordingAppHandle::Event> saving_event() { return {{"setup-progress", kSavingEvent}}; }
};

TEST_F(SettingsCommands, LoadWithNothingStored) {
  Result<SettingsStatus> status = load_settings(services());
  ASSERT_TRUE(status);
  EXPECT_EQ(to_json(*status), R"({"configured":false,"masked_key":null})");
  EXPECT_TRUE(refreshes.empty());
}

TEST_F(SettingsCommands, LoadWithAMalformedStoredKey) {
  // The keys are planted with put_raw, which skips write_key's length limit; the 2049-character
  // key could not be stored any other way. Loading still succeeds: each key reports configured
  // false with its mask, and no refresh is started.
  const std::string malformed[] = {"sk-12345678", std::string(2049, 'k'), "sk-0123 456789abc"};
  for (const auto& key : malformed) {
    clear_target(kKeyTarget);
    put_raw(kKeyTarget, "codex-api-key", *detail::encode_key_blob(key));
    Result<SettingsStatus> status = load_settings(services());
    ASSERT_TRUE(status) << key.size();
    EXPECT_FALSE(status->configured) << key.size();
    EXPECT_EQ(status->masked_key, mask_api_key(key));
  }
  EXPECT_TRUE(refreshes.empty());
}

TEST_F(SettingsCommands, LoadWithAWellFormedStoredKey) {
  store_key("sk-live-0123456789abcdef");
  Result<SettingsStatus> status = load_settings(services());
  ASSERT_TRUE(status);
  // The mask keeps the "sk-" prefix and the last four characters.
  EXPECT_EQ(to_json(*status), R"({"configured":true,"masked_key":"sk-••••cdef"})");
  EXPECT_EQ(refreshes, std::vector<std::string>{"sk-live-0123456789abcdef"});
}

TEST_F(SettingsCommands, SaveStoresTheKeyAndAsksForOneRefresh) {
  Result<ActionResult> saved = save_api_key(app, "sk-live-0123456789abcdef", true, services());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(to_json(*saved), R"({"message":"API Key 已保存。","masked_key":"sk-••••cdef"})");
  EXPECT_EQ(app.events(), saving_event());
  EXPECT_EQ(refreshes, std::vector<std::string>{"sk-live-0123456789abcdef"});
  EXPECT_EQ(stored_key(), "sk-live-0123456789abcdef");
  // try_begin succeeds only if the save let go of its guard. The guard it returns here is a
  // temporary, released at the end of the statement.
  EXPECT_TRUE(lock.try_begin());  // released afterwards
}

// Without confirmation the save stops before the progress event, so no event is recorded and the
// earlier key remains.
TEST_F(SettingsCommands, SaveUnconfirmedDoesNothing) {
  store_key("sk-earlier-key-00001");
  Result<ActionResult> saved = save_api_key(app, "sk-live-0123456789abcdef", false, services());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "请先确认使用此 API Key。");
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(refreshes.empty());
  EXPECT_EQ(stored_key(), "sk-earlier-key-00001");
}

TEST_F(SettingsCommands, SaveWhileAnotherOperationHoldsTheLock) {
  // other holds the lock until the test ends, so the save is refused before it emits any event or
  // writes anything.
  std::optional<OperationGuard> other = lock.try_begin();
  ASSERT_TRUE(other);
  Result<ActionResult> saved = save_api_key(app, "sk-live-0123456789abcdef", true, services());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "请等待当前操作完成。");
  EXPECT_TRUE(app.events().empty());
  EXPECT_FALSE(stored_key().has_value());
}

TEST_F(SettingsCommands, SaveOfAMalformedKeyReportsProgressFirst) {
  store_key("sk-earlier-key-00001");
  // The leading space makes the key malformed. Progress is reported before that check, so the
  // event appears even though the save fails.
  Result<ActionResult> saved = save_api_key(app, " sk-live-0123456789abcdef", true, services());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "API Key 格式不正确，请检查后重试。");
  EXPECT_EQ(app.events(), saving_event());
  EXPECT_TRUE(refreshes.empty());
  EXPECT_EQ(stored_key(), "sk-earlier-key-00001");
}

TEST_F(SettingsCommands, SaveOfAWellFormedKeyTooLongForTheStore) {
  store_key("sk-earlier-key-00001");
  // Both lengths pass is_valid_api_key but exceed the store's 1280 limit. Each attempt emits one
  // progress event, two in all, and both fail with the write text while the earlier single item
  // remains.
  for (std::size_t length : {std::size_t{1281}, std::size_t{2048}}) {
    const std::string key(length, 'k');
    ASSERT_TRUE(is_valid_api_key(key));
    Result<ActionResult> saved = save_api_key(app, key, true, services());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "API Key 无法保存到系统密钥存储，请检查凭据管理器或钥匙串权限。");
  }
  EXPECT_EQ(app.events().size(), 2u);
  EXPECT_TRUE(refreshes.empty());
  EXPECT_EQ(stored_key(), "sk-earlier-key-00001");
  EXPECT_EQ(items_for_target(kKeyTarget).size(), 1u);
}

}  // namespace
}  // namespace qm::settings
