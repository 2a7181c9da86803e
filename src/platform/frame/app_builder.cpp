// The parts of AppBuilder that do not depend on the window backend.
#include "platform/frame/app_builder_state.h"

namespace qm::platform::frame {

AppBuilder::AppBuilder() : state_(std::make_unique<State>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  state_->plugins.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  state_->handler = std::move(handler);
  return *this;
}

}  // namespace qm::platform::frame
