// The frame with a probe page and a test command handler, started through the same
// start-up path as the program. Behaviour is chosen by the environment:
//   QM_PROBE_REPORT        file that receives the page's report (JSON)
//   QM_PROBE_WINDOW_LABEL  label of the window instead of "main"
//   QM_PROBE_FAILING_PLUGIN / QM_PROBE_FAILING_CONTEXT  start-up failures
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "context/app_context.h"
#include "main/app/app_main.h"
#include "platform/frame/frame.h"

namespace qm::context {
AssetTable probe_page_assets();
}

namespace {

using qm::platform::Invocation;

class FailingPlugin : public qm::platform::frame::Plugin {
 public:
  std::string name() const override { return "probe"; }
  qm::Result<void> initialize(const nlohmann::json*) override {
    return qm::fail("probe plug-in refuses to start");
  }
};

bool handle(Invocation inv) {
  if (inv.command == "echo") {
    // Answered from another thread, as command bodies are.
    std::thread([inv] {
      inv.answer->resolve(nlohmann::json{{"echo", inv.payload.value("value", "")}}.dump());
    }).detach();
    return true;
  }
  if (inv.command == "fail_please") {
    inv.answer->reject("失败了");
    inv.answer->resolve("\"second answer is ignored\"");
    return true;
  }
  if (inv.command == "start_events") {
    std::thread([app = inv.app] { app->emit("probe-event", R"({"n":1,"text":"进度"})"); }).detach();
    inv.answer->resolve("null");
    return true;
  }
  if (inv.command == "report") {
    if (const char* path = std::getenv("QM_PROBE_REPORT")) std::ofstream(path) << inv.payload.dump();
    inv.answer->resolve("null");
    std::thread([app = inv.app] { app->request_exit(0); }).detach();
    return true;
  }
  return false;
}

}  // namespace

int main() {
  qm::platform::frame::AppBuilder builder;
  builder.plugin(std::make_unique<qm::platform::frame::UpdaterPlugin>());
  if (std::getenv("QM_PROBE_FAILING_PLUGIN")) builder.plugin(std::make_unique<FailingPlugin>());
  builder.invoke_handler(handle);
  qm::app::run_app(std::move(builder), qm::context::probe_page_assets(), [](qm::context::AssetTable assets) {
    if (std::getenv("QM_PROBE_FAILING_CONTEXT")) throw std::runtime_error("probe context refuses to build");
    auto ctx = qm::context::generate_context(std::move(assets));
    if (const char* label = std::getenv("QM_PROBE_WINDOW_LABEL")) ctx.config.windows[0].label = label;
    return ctx;
  });
}
