#pragma once
// Everything the launch asks of the world outside its own logic. The program uses
// LaunchDeps::system(services); tests put fakes in its place.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/deadline_poll.h"
#include "common/result.h"
#include "launch/running_checks.h"
#include "platform/frame/app_handle.h"
#include "policy/policy.h"
#include "settings/operation_lock.h"
#include "settings/settings_commands.h"
#include "windows/runners.h"

namespace qm::launch {

struct LaunchDeps {
  // The process-wide lock shared with saving a key and installing an update.
  settings::OperationLock* lock = nullptr;
  // The stored key; none when no key is stored; otherwise a complete message.
  std::function<Result<std::optional<std::string>>()> load_api_key;
  // The current user's profile folder; none when it cannot be had.
  std::function<std::optional<std::filesystem::path>()> home_folder;
  std::function<bool(std::string_view key)> is_valid_api_key;
  std::function<void(std::string key)> start_policy_refresh;
  std::function<std::optional<policy::Policy>(std::string_view key)> cached_policy_for_key;
  std::function<void(platform::frame::AppHandle& app, std::string_view message)> emit_setup_progress;
  PowerShellRunner run_powershell;
  // Both products present, or one message with a line per failed product.
  std::function<Result<void>(platform::frame::AppHandle& app)> ensure_apps_installed;
  std::function<Result<std::filesystem::path>(const std::filesystem::path& home)> resolve_codex_home;
  std::function<Result<void>(const std::filesystem::path& home, const std::filesystem::path& codex_home,
                             std::string_view api_key, const std::optional<policy::Policy>& policy)>
      apply_provider_settings;
  // The Windows directory ("SystemRoot") as the system holds it; none when it is not set.
  std::function<std::optional<std::filesystem::path>()> windows_directory;
  // Starts the command and lets it run on by itself, never waiting for it or reading its exit
  // code; false when it cannot be started.
  std::function<bool(const windows::ProcessCommand& command)> start_detached;
  // The clock and pause of the window wait.
  PollClock clock;

  // The lock, the key's store and the policy refresh are taken from `services`, the ones the
  // settings commands get, so that the program builds them in one place.
  static LaunchDeps system(const settings::SettingsServices& services);
};

}  // namespace qm::launch
