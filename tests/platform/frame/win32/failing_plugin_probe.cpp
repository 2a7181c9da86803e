// Starts like qm-agent.exe, but its one plug-in cannot initialise: the frame build fails.
#include <memory>

#include "context/app_context.h"
#include "main/app/app_main.h"
#include "platform/frame/frame.h"

namespace {

class RefusingPlugin : public qm::platform::frame::Plugin {
 public:
  std::string name() const override { return "refusing"; }
  qm::Result<void, qm::Diagnostic> initialize(const nlohmann::json*) override {
    return qm::diagnose("refused by the probe");
  }
};

}  // namespace

int main() {
  qm::platform::frame::AppBuilder builder;
  builder.plugin(std::make_unique<RefusingPlugin>());
  qm::main::app::run_app(std::move(builder), qm::context::AssetTable({}, {}, {}), qm::context::build_context);
}
