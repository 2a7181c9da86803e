/*
 * Builds the update code's settings from the product constants and, once the plug-in has settings,
 * from its endpoint, signing key and install mode.
 */
#include "main/app/updater_wiring.h"

namespace qm::main::app {
namespace {

updates::InstallMode install_mode_of(const std::string& text) {
  if (text == "basicUi") return updates::InstallMode::kBasicUi;
  if (text == "quiet") return updates::InstallMode::kQuiet;
  // Any text other than "basicUi" or "quiet" gives passive mode.
  return updates::InstallMode::kPassive;
}

}  // namespace

updates::UpdaterSettings updater_settings(const platform::frame::UpdaterPlugin& plugin) {
  updates::UpdaterSettings settings;
  settings.current_version = std::string(context::kVersionText);
  settings.app_name = std::string(context::kProductName);
  if (const auto& config = plugin.settings()) {
    // Only the first endpoint is used; with none, the endpoint keeps its default.
    if (!config->endpoints.empty()) settings.endpoint = config->endpoints.front().to_string();
    settings.pubkey = config->pubkey;
    settings.install_mode = install_mode_of(config->windows_install_mode);
  }
  return settings;
}

}  // namespace qm::main::app
