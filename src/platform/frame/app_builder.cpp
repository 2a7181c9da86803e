// The parts of AppBuilder that do not depend on the window backend.
#include "platform/frame/app_builder_state.h"

namespace qm::platform::frame {

AppBuilder::AppBuilder() : state_(std::make_unique<State>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

// Plug-ins are kept in the order of these calls, which is the order initialize_plugins runs them
// in.
AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  state_->plugins.push_back(std::move(plugin));
  return *this;
}

// A later call replaces the handler set by an earlier one.
AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  state_->handler = std::move(handler);
  return *this;
}

std::optional<Diagnostic> initialize_plugins(const std::vector<std::unique_ptr<Plugin>>& plugins,
                                             const context::AppContext& context) {
  // Stops at the first failure, so the plug-ins after it are never initialised.
  for (const auto& plugin : plugins) {
    const auto section = context.config.plugins.find(plugin->name());
    // A plug-in gets a null pointer when the configuration has no section under its name.
    const nlohmann::json* settings = section == context.config.plugins.end() ? nullptr : &section->second;
    if (auto ready = plugin->initialize(settings); !ready) {
      // The diagnostic names the plug-in in quotes and appends the text of its own error.
      return Diagnostic{"plug-in error: \"" + plugin->name() +
                        "\" failed to initialise: " + ready.error().text};
    }
  }
  return std::nullopt;
}

}  // namespace qm::platform::frame
