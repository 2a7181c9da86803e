// QM Agent's frame and start-up path with the bench page; ends at the page's first message.
#include <cstdlib>
#include <memory>

#include "context/app_context.h"
#include "main/app/app_main.h"

namespace qm::context {
AssetTable bench_page_assets();
}

int main() {
  qm::platform::frame::AppBuilder builder;
  builder.plugin(std::make_unique<qm::platform::frame::UpdaterPlugin>());
  builder.invoke_handler([](qm::platform::Invocation inv) -> bool {
    if (inv.command == "bench_ready") std::_Exit(0);
    return false;
  });
  qm::app::run_app(std::move(builder), qm::context::bench_page_assets(), qm::context::build_context);
}
