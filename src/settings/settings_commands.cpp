/*
 * Implements the settings load and save commands over injected SettingsServices, together with
 * their JSON replies and the progress event. load_settings reads the stored key and reports
 * whether it is usable. save_api_key takes the operation lock, checks and stores the key, then
 * starts a policy refresh. Both pass a key to start_policy_refresh only after it has passed
 * is_valid_api_key.
 */
#include "settings/settings_commands.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "settings/api_key.h"
#include "settings/key_store.h"

namespace qm::settings {
namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string to_json(const SettingsStatus& status) {
  // ordered_json keeps insertion order, so "configured" always comes before "masked_key" in the
  // output.
  nlohmann::ordered_json j;
  j["configured"] = status.configured;
  j["masked_key"] = optional_text(status.masked_key);
  return j.dump();
}

std::string to_json(const ActionResult& result) {
  nlohmann::ordered_json j;
  j["message"] = result.message;
  j["masked_key"] = optional_text(result.masked_key);
  return j.dump();
}

void emit_setup_progress(platform::frame::AppHandle& app, std::string_view message) {
  try {
    nlohmann::json payload;
    payload["message"] = std::string(message);
    app.emit(kSetupProgressEvent, payload.dump());
  } catch (...) {
    // Progress is a courtesy; the operation goes on without it.
  }
}

Result<SettingsStatus> load_settings(const SettingsServices& services) {
  QM_TRY_ASSIGN(const std::optional<std::string> key, load_api_key(*services.store));
  SettingsStatus status;
  if (!key) return status;
  // A stored key that fails the form check is still shown masked, but configured stays false and
  // no refresh starts.
  if (is_valid_api_key(*key)) {
    services.start_policy_refresh(*key);
    status.configured = true;
  }
  status.masked_key = mask_api_key(*key);
  return status;
}

Result<ActionResult> save_api_key(platform::frame::AppHandle& app, std::string key, bool confirmed,
                                  const SettingsServices& services) {
  // The guard lives until the function returns, so it covers the write and the start of the
  // refresh. A busy lock is reported before a missing confirmation.
  std::optional<OperationGuard> guard = services.lock->try_begin();
  if (!guard) return fail(std::string(kBusyText));
  if (!confirmed) return fail(std::string(kConfirmFirstText));

  emit_setup_progress(app, kSavingKeyText);
  if (!is_valid_api_key(key)) return fail(std::string(kInvalidKeyText));

  {
    // The inner block drops the entry right after its one write, before the refresh starts. An
    // open failure ends the command with open_key_entry's own error, while any write failure
    // becomes kKeyWriteFailedText.
    QM_TRY_ASSIGN(const CredentialEntry entry, open_key_entry(*services.store));
    if (!entry.write_key(key)) return fail(std::string(kKeyWriteFailedText));
  }

  services.start_policy_refresh(key);
  ActionResult result{std::string(kKeySavedText), mask_api_key(key)};
  return result;
}

}  // namespace qm::settings
