/*
 * Checks that settings_services hands out the process-wide credential store and operation lock, by
 * address, and a non-empty policy refresh callback.
 */
#include "main/app/services.h"

#include <gtest/gtest.h>

#include "platform/credentials/credential_store.h"
#include "settings/operation_lock.h"

namespace qm::main::app {
namespace {

TEST(SettingsServices, AreTheProcessWideOnes) {
  settings::SettingsServices s = settings_services();
  EXPECT_EQ(s.store, &platform::credentials::system_credential_store());
  EXPECT_EQ(s.lock, &settings::process_operation_lock());
  EXPECT_TRUE(static_cast<bool>(s.start_policy_refresh));
}

}  // namespace
}  // namespace qm::main::app
