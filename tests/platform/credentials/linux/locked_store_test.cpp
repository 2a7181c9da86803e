// A locked keyring holds the item but will not hand it out: that is a failure to
// read, never "no key stored". Runs with a private Secret Service of its own,
// since nothing here can unlock it again without a prompt.
#include <gtest/gtest.h>

#include "platform/credentials/linux/secret_service_probe.h"
#include "settings/key_store.h"

namespace qm::settings {
namespace {

TEST(LockedSecretService, AStoredKeyBehindALockIsAReadFailure) {
  testing::clear_target(testing::kKeyTarget);
  {
    Result<CredentialEntry> entry = open_key_entry();
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->write_key("sk-live-0123456789abcdef"));
  }
  ASSERT_EQ(*load_api_key(), "sk-live-0123456789abcdef");

  testing::lock_all_collections();
  Result<std::optional<std::string>> loaded = load_api_key();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "无法读取保存的 API Key，请检查系统凭据管理器。");
}

}  // namespace
}  // namespace qm::settings
