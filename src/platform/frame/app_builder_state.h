#pragma once
// What an AppBuilder collects before it builds the frame; each window backend reads it.
#include <memory>
#include <optional>
#include <vector>

#include "context/app_context.h"

#include "platform/frame/frame.h"

namespace qm::platform::frame {

struct AppBuilder::State {
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler handler;
};

// Initialises every plug-in in order with its section of the configuration (none when it has
// none); the first failure's diagnostic, nothing when all are ready.
std::optional<Diagnostic> initialize_plugins(const std::vector<std::unique_ptr<Plugin>>& plugins,
                                             const context::AppContext& context);

}  // namespace qm::platform::frame
