#include "platform/frame/frame.h"

namespace qm::platform::frame {

Result<void> UpdaterPlugin::initialize(const nlohmann::json* settings) {
  if (!settings) return fail("missing the \"updater\" plug-in settings");
  auto config = context::UpdaterConfig::from_json(*settings);
  if (!config) return fail("invalid \"updater\" plug-in settings: " + config.error());
  settings_ = std::move(config).value();
  return Ok{};
}

}  // namespace qm::platform::frame
