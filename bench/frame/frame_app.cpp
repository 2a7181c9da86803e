// QM Agent as it starts: the frame with its plug-in, the program's command handler, the page
// built into the program and the context, exactly as app_main sets them up. The only addition
// reports the first page message to the start-up benchmark before the program handles it.
#include <memory>
#include <utility>

#include "first_message.h"
#include "main/app/app_main.h"

int main() {
  qm::platform::frame::AppBuilder builder;
  auto updater = std::make_unique<qm::platform::frame::UpdaterPlugin>();
  const qm::platform::frame::UpdaterPlugin& updater_plugin = *updater;
  builder.plugin(std::move(updater));
  builder.invoke_handler([handler = qm::main::app::program_command_handler(updater_plugin)](
                             qm::platform::frame::Invocation call) {
    qm::bench::report_first_page_message();
    return handler(std::move(call));
  });
  qm::context::AssetTable assets = qm::context::embedded_page_assets();
  assets.prepare();
  qm::main::app::run_app(std::move(builder), std::move(assets), qm::context::build_context);
}
