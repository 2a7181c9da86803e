#pragma once
// What an AppBuilder collects before it builds the frame; each window backend reads it.
#include <memory>
#include <vector>

#include "platform/frame/frame.h"

namespace qm::platform::frame {

struct AppBuilder::State {
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler handler;
};

}  // namespace qm::platform::frame
