#pragma once
// The application's one command handler: matches the page's six command names,
// answers load_settings itself and turns the other five into command tasks whose
// bodies run on a pool of blocking threads.
#include <functional>
#include <string>

#include "common/result.h"
#include "platform/frame/app_handle.h"
#include "platform/frame/invocation.h"
#include "settings/settings_commands.h"

namespace qm::main::dispatch {

// The bodies that live in other areas. Each returns its result already written as
// compact JSON text, or a complete error text. An empty member cannot run: its
// command is answered with its abnormal-end text.
struct CommandBodies {
  std::function<Result<std::string>()> load_usage;
  std::function<Result<std::string>(platform::frame::AppHandle&)> launch_codex;
  std::function<Result<std::string>(platform::frame::AppHandle&)> check_update;
  std::function<Result<void>(platform::frame::AppHandle&)> install_update;
};

// The settings commands run with the services the caller chose.
platform::frame::CommandHandler make_invoke_handler(CommandBodies bodies,
                                                    settings::SettingsServices settings);

namespace detail {

// Passes the launch outcome on unchanged; a success first asks the application to
// end its event loop with exit code 0.
Result<std::string> exit_after_launch(Result<std::string> outcome, platform::frame::AppHandle& app);

}  // namespace detail

}  // namespace qm::main::dispatch
