/*
 * Wires the launch's dependencies to the program's real services. The lock, the key store and the
 * policy refresh come from the settings services. The other members are lambdas that forward to
 * the settings, policy, install, config-sync, environment and process modules, and the clock is
 * the system's. Only load_api_key captures state: the key store taken from services.
 */
#include "launch/launch_deps.h"

#include <utility>

#include "config_sync/sync/sync.h"
#include "install/install.h"
#include "platform/environment/environment.h"
#include "platform/files/files.h"
#include "platform/process/child_process.h"
#include "policy/policy_cache.h"
#include "settings/api_key.h"
#include "settings/key_store.h"

namespace qm::launch {

LaunchDeps LaunchDeps::system(const settings::SettingsServices& services) {
  LaunchDeps deps;
  deps.lock = services.lock;
  // The store member is captured by copy, so the lambda does not need `services` itself to outlive
  // the returned deps.
  deps.load_api_key = [store = services.store] { return settings::load_api_key(*store); };
  deps.home_folder = [] { return platform::files::user_home_folder(); };
  deps.is_valid_api_key = [](std::string_view key) { return settings::is_valid_api_key(key); };
  deps.start_policy_refresh = services.start_policy_refresh;
  deps.cached_policy_for_key = [](std::string_view key) { return policy::cached_policy_for_key(key); };
  deps.emit_setup_progress = [](platform::frame::AppHandle& app, std::string_view message) {
    settings::emit_setup_progress(app, message);
  };
  deps.run_powershell = [](std::string_view script) { return windows::run_powershell(script); };
  deps.ensure_apps_installed = [](platform::frame::AppHandle& app) {
    return install::ensure_apps_installed(app);
  };
  deps.resolve_codex_home = [](const std::filesystem::path& home) {
    return config_sync::resolve_codex_home(home);
  };
  deps.apply_provider_settings = [](const std::filesystem::path& home,
                                    const std::filesystem::path& codex_home, std::string_view api_key,
                                    const std::optional<policy::Policy>& policy) {
    return config_sync::apply_provider_settings(home, codex_home, api_key, policy);
  };
  deps.windows_directory = []() -> std::optional<std::filesystem::path> {
    // An unset SystemRoot leaves the directory absent, and open_codex_app turns that into its
    // no-Windows-directory failure.
    auto root = platform::environment::read_native("SystemRoot");
    if (!root) return std::nullopt;
    return std::filesystem::path(std::move(*root));
  };
  deps.start_detached = [](const windows::ProcessCommand& command) {
    return platform::process::start_detached(command);
  };
  deps.clock = PollClock::system();
  return deps;
}

}  // namespace qm::launch
