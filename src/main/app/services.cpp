/*
 * Fills the settings services with process-wide objects, so every caller of settings_services
 * shares one credential store and one operation lock.
 */
#include "main/app/services.h"

#include <string>
#include <utility>

#include "platform/credentials/credential_store.h"
#include "policy/policy_cache.h"
#include "settings/operation_lock.h"

namespace qm::main::app {

settings::SettingsServices settings_services() {
  settings::SettingsServices services;
  services.store = &platform::credentials::system_credential_store();
  services.lock = &settings::process_operation_lock();
  // The key is taken by value and moved on into the policy refresh.
  services.start_policy_refresh = [](std::string key) { policy::start_policy_refresh(std::move(key)); };
  return services;
}

}  // namespace qm::main::app
