#pragma once
// What the updater is told by the application: the running version and name, and the
// updater settings fixed when the program is built. Passed in as plain values so the
// application wires them from its context and tests can point them at local servers.
#include <string>

namespace qm::updates {

// How the Windows installer of an update is run.
enum class InstallMode { kBasicUi, kQuiet, kPassive };

struct UpdaterSettings {
  std::string current_version;  // the running version's semantic-version text, "0.5.6"
  std::string app_name;         // "Quillmote AI Assistant"
  std::string endpoint;         // manifest URL template; empty when none is configured
  std::string pubkey;           // Base64 of the minisign public-key file that signs updates
  InstallMode install_mode = InstallMode::kPassive;
  // PEM roots the update host's certificate must chain to; empty: the built-in roots.
  std::string root_bundle_pem;
};

}  // namespace qm::updates
