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

  QM_TRY_ASSIGN(std::optional<std::string> stored, deps.load_api_key());
  if (!stored) return fail(std::string(kNoStoredKeyText));
  const std::string key = std::move(*stored);

  // The profile folder comes before the key check, so a missing one is reported even for a
  // malformed key.
  const std::optional<std::filesystem::path> home = deps.home_folder();
  if (!home) return fail(std::string(kNoHomeFolderText));
  if (!deps.is_valid_api_key(key)) return fail(std::string(settings::kInvalidKeyText));

  deps.start_policy_refresh(key);
  deps.emit_setup_progress(app, kCheckingText);

  QM_TRY(ensure_codex_and_cc_switch_closed(deps.run_powershell, kCodexRunningBeforeText));
  QM_TRY(deps.ensure_apps_installed(app));
  // The user may have started either program while the installations ran.
  QM_TRY(ensure_codex_and_cc_switch_closed(deps.run_powershell, kCodexRunningAfterText));

  QM_TRY_ASSIGN(const std::filesystem::path codex_home, deps.resolve_codex_home(*home));

  deps.emit_setup_progress(app, kConfiguringText);
  // Whatever policy for this key has arrived by now; a refresh under way is not waited for.
  const std::optional<policy::Policy> policy = deps.cached_policy_for_key(key);
  QM_TRY(deps.apply_provider_settings(*home, codex_home, key, policy));

  deps.emit_setup_progress(app, kOpeningText);
  QM_TRY(open_codex_app(deps));

  return settings::ActionResult{std::string(kLaunchedText), settings::mask_api_key(key)};
}

Result<std::string> run_launch(platform::frame::AppHandle& app, const LaunchDeps& deps) {
  QM_TRY_ASSIGN(const settings::ActionResult result, launch_codex_flow(app, deps));
  return settings::to_json(result);
}

}  // namespace qm::launch
