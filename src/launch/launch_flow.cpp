#include "launch/launch_flow.h"

#include <optional>
#include <string>
#include <utility>

#include "launch/codex_opener.h"
#include "settings/api_key.h"

namespace qm::launch {

Result<settings::ActionResult> launch_codex_flow(platform::frame::AppHandle& app, const LaunchDeps& deps) {
  std::optional<settings::OperationGuard> operation = deps.lock->try_begin();
  if (!operation) return fail(std::string(settings::kBusyText));

  Result<std::optional<std::string>> stored = deps.load_api_key();
  if (!stored) return std::move(stored).take_error();
  if (!stored->has_value()) return fail(std::string(kNoStoredKeyText));
  const std::string key = std::move(**stored);

  // The profile folder comes before the key check, so a missing one is reported even for a
  // malformed key.
  const std::optional<std::filesystem::path> home = deps.home_folder();
  if (!home) return fail(std::string(kNoHomeFolderText));
  if (!deps.is_valid_api_key(key)) return fail(std::string(settings::kInvalidKeyText));

  deps.start_policy_refresh(key);
  deps.emit_setup_progress(app, kCheckingText);

  if (Result<void> closed = ensure_codex_and_cc_switch_closed(deps.run_powershell, kCodexRunningBeforeText);
      !closed) {
    return std::move(closed).take_error();
  }

  if (Result<void> installed = deps.ensure_apps_installed(app); !installed) {
    return std::move(installed).take_error();
  }

  // The user may have started either program while the installations ran.
  if (Result<void> closed = ensure_codex_and_cc_switch_closed(deps.run_powershell, kCodexRunningAfterText);
      !closed) {
    return std::move(closed).take_error();
  }

  Result<std::filesystem::path> codex_home = deps.resolve_codex_home(*home);
  if (!codex_home) return std::move(codex_home).take_error();

  deps.emit_setup_progress(app, kConfiguringText);
  // Whatever policy for this key has arrived by now; a refresh under way is not waited for.
  const std::optional<policy::Policy> policy = deps.cached_policy_for_key(key);
  if (Result<void> applied = deps.apply_provider_settings(*home, *codex_home, key, policy); !applied) {
    return std::move(applied).take_error();
  }

  deps.emit_setup_progress(app, kOpeningText);
  if (Result<void> opened = open_codex_app(deps); !opened) return std::move(opened).take_error();

  return settings::ActionResult{std::string(kLaunchedText), settings::mask_api_key(key)};
}

Result<std::string> run_launch(platform::frame::AppHandle& app, const LaunchDeps& deps) {
  Result<settings::ActionResult> result = launch_codex_flow(app, deps);
  if (!result) return std::move(result).take_error();
  return settings::to_json(*result);
}

}  // namespace qm::launch
