// The program's application main: the frame with the updater plug-in and the command
// dispatch, the page built into the program, and start-up.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "main/app/app_main.h"
#include "main/app/services.h"
#include "main/dispatch/invoke_handler.h"
#include "updates/update_check.h"
#include "updates/update_install.h"
#include "usage/usage.h"

namespace qm::app {
namespace {

// The updater's settings come from the same built-in values as the context's updater entry.
updates::UpdaterSettings updater_settings() {
  const context::UpdaterConfig config = context::builtin_updater_config();
  updates::UpdaterSettings settings;
  settings.current_version = std::string(context::kVersionText);
  settings.app_name = std::string(context::kProductName);
  settings.endpoint = config.endpoints.empty() ? std::string() : config.endpoints.front().to_string();
  settings.pubkey = config.pubkey;
  settings.install_mode = updates::InstallMode::Passive;
  return settings;
}

platform::CommandHandler program_command_handler() {
  dispatch::CommandBodies bodies;
  bodies.load_usage = []() -> Result<std::string> {
    auto summary = usage::fetch_usage();
    if (!summary) return std::move(summary).take_error();
    return usage::serialize_usage_summary(*summary);
  };
  const updates::UpdaterSettings updater = updater_settings();
  bodies.check_update = [updater](platform::AppHandle& app) -> Result<std::string> {
    auto info = updates::run_update_check(app, updater);
    if (!info) return std::move(info).take_error();
    return updates::serialize_update_info(*info);
  };
  bodies.install_update = [updater](platform::AppHandle& app) {
    return updates::run_update_install(app, updater);
  };
  // The launch flow is not part of this program yet; its command answers with its
  // abnormal-end text rather than pretending to succeed.
  return dispatch::make_invoke_handler(std::move(bodies), settings_services());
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
