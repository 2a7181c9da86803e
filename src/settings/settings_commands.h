#pragma once
// The two settings commands, the "setup-progress" event and their records.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/credentials/credential_store.h"
#include "platform/frame/app_handle.h"
#include "settings/operation_lock.h"

namespace qm::settings {

inline constexpr std::string_view kSetupProgressEvent = "setup-progress";
inline constexpr std::string_view kSavingKeyText = "正在保存 API Key…";
inline constexpr std::string_view kConfirmFirstText = "请先确认使用此 API Key。";
inline constexpr std::string_view kKeyWriteFailedText =
    "API Key 无法保存到系统密钥存储，请检查凭据管理器或钥匙串权限。";
inline constexpr std::string_view kKeySavedText = "API Key 已保存。";

struct SettingsStatus {
  bool configured = false;
  std::optional<std::string> masked_key;
};

struct ActionResult {
  std::string message;
  std::optional<std::string> masked_key;
};

// Compact JSON, keys in declared order, an absent value written null.
std::string to_json(const SettingsStatus& status);
std::string to_json(const ActionResult& result);

// Sends one "setup-progress" event carrying `message`; never fails.
void emit_setup_progress(platform::frame::AppHandle& app, std::string_view message);

// What the commands use of the rest of the program. The program's own are built where the
// program is put together (main/app): the system credential store, the process-wide lock and
// the policy cache's refresh.
struct SettingsServices {
  platform::credentials::CredentialStore* store = nullptr;
  OperationLock* lock = nullptr;
  std::function<void(std::string key)> start_policy_refresh;
};

Result<SettingsStatus> load_settings(const SettingsServices& services);

// The body of save_settings.
Result<ActionResult> save_api_key(platform::frame::AppHandle& app, std::string key, bool confirmed,
                                  const SettingsServices& services);

}  // namespace qm::settings
