// The program's application main: the frame with the updater plug-in and the command
// dispatch, the page built into the program, and start-up.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include "install/install.h"
#include "launch/launch_flow.h"
#include "main/app/app_main.h"
#include "main/app/program_parts.h"
#include "main/app/services.h"
#include "main/app/updater_wiring.h"
#include "main/dispatch/invoke_handler.h"
#include "updates/update_check.h"
#include "updates/update_install.h"
#include "usage/usage.h"

namespace qm::main::app {

// The update commands read their settings from the updater plug-in, which the frame owns, as
// it owns this handler, for the life of the process.
platform::frame::CommandHandler program_command_handler(const platform::frame::UpdaterPlugin& updater) {
  return program_command_handler(updater, ProgramParts{});
}

platform::frame::CommandHandler program_command_handler(const platform::frame::UpdaterPlugin& updater,
                                                        const ProgramParts& parts) {
  // The settings commands and the launch share these, above all the operation lock.
  settings::SettingsServices services = settings_services();
  dispatch::CommandBodies bodies;
  bodies.load_usage = []() -> Result<std::string> {
    QM_TRY_ASSIGN(const usage::UsageSummary summary, usage::fetch_usage());
    return usage::serialize_usage_summary(summary);
  };
  bodies.check_update = [&updater](platform::frame::AppHandle& app) -> Result<std::string> {
    QM_TRY_ASSIGN(const auto info, updates::run_update_check(app, updater_settings(updater)));
    return updates::serialize_update_info(info);
  };
  bodies.install_update = [&updater](platform::frame::AppHandle& app) {
    return updates::run_update_install(app, updater_settings(updater));
  };
  launch::LaunchDeps launch_deps = launch::LaunchDeps::system(services);
  launch_deps.ensure_apps_installed = [runtime = parts.package_manager](platform::frame::AppHandle& app) {
    return install::ensure_apps_installed(app, runtime);
  };
  bodies.launch_codex = [deps = std::move(launch_deps)](platform::frame::AppHandle& app) {
    return launch::run_launch(app, deps);
  };
  return dispatch::make_invoke_handler(std::move(bodies), std::move(services));
}

void app_main() { app_main(ProgramParts{}); }

void app_main(const ProgramParts& parts) {
  try {
    platform::frame::AppBuilder builder;
    auto updater = std::make_unique<platform::frame::UpdaterPlugin>();
    const platform::frame::UpdaterPlugin& updater_plugin = *updater;
    builder.plugin(std::move(updater));
    builder.invoke_handler(program_command_handler(updater_plugin, parts));
    context::AssetTable assets = context::embedded_page_assets();
    assets.prepare();
    run_app(std::move(builder), std::move(assets), context::build_context);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "QM Agent ended abnormally during start-up: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
}

}  // namespace qm::main::app
