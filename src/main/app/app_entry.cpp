// The program's application main: the frame with the updater plug-in and the command
// dispatch, the page built into the program, and start-up.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "main/app/app_main.h"
#if QM_HAVE_DISPATCH
#include "main/dispatch/invoke_handler.h"
#endif

namespace qm::app {
namespace {

platform::CommandHandler program_command_handler() {
#if QM_HAVE_DISPATCH
  return dispatch::make_invoke_handler(dispatch::CommandBodies{});
#else
  // The command dispatch is not part of this build: every command is unknown.
  return [](platform::Invocation) { return false; };
#endif
}

}  // namespace

void app_main() {
  try {
    platform::frame::AppBuilder builder;
    builder.plugin(std::make_unique<platform::frame::UpdaterPlugin>());
    builder.invoke_handler(program_command_handler());
    context::AssetTable assets = context::embedded_page_assets();
    assets.prepare();
    run_app(std::move(builder), std::move(assets), context::build_context);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "QM Agent ended abnormally during start-up: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
}

}  // namespace qm::app
