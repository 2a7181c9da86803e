/*
 * Initialises the updater plug-in, failing when its settings are absent or do not parse, and
 * otherwise keeping the parsed configuration.
 */
#include "platform/frame/frame.h"

namespace qm::platform::frame {

Result<void, Diagnostic> UpdaterPlugin::initialize(const nlohmann::json* settings) {
  if (!settings) return diagnose("missing the \"updater\" plug-in settings");
  auto config = context::UpdaterConfig::from_json(*settings);
  if (!config) return diagnose("invalid \"updater\" plug-in settings: " + config.error().text);
  settings_ = std::move(config).value();
  return Ok{};
}

}  // namespace qm::platform::frame
