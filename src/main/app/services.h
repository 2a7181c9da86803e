#pragma once
// The services of the running program that the areas are handed: built here, where the
// program is put together, so that no area needs to know another's.
#include "settings/settings_commands.h"

namespace qm::main::app {

// The system credential store, the process-wide operation lock and the policy cache's refresh.
settings::SettingsServices settings_services();

}  // namespace qm::main::app
