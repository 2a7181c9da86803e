#pragma once
// The configuration sync: points Codex and CC Switch at the maker's service in one run that
// either leaves the complete new configuration behind or puts every replaced file back.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config_sync/ccswitch_db/ccswitch_db.h"
#include "config_sync/paths/paths.h"  // resolve_codex_home, run by the launch flow before the sync
#include "policy/policy.h"

namespace qm::config_sync {

// The program's provider row in CC Switch, also named as CC Switch's current Codex provider.
inline constexpr std::string_view kProviderId = "quillmote-api-codex";

inline constexpr std::string_view kCannotCreateCcSwitchDirText = "无法创建 CC Switch 配置目录。";
inline constexpr std::string_view kCannotOpenDatabaseText = "无法打开 CC Switch 配置数据库。";
inline constexpr std::string_view kCannotLockDatabaseText = "无法锁定 CC Switch 配置。";
inline constexpr std::string_view kCannotCheckDatabaseText = "无法检查 CC Switch 配置。";
inline constexpr std::string_view kCannotCheckTakeoverText = "无法检查 CC Switch 接管设置。";
inline constexpr std::string_view kTakeoverActiveText =
    "请先关闭 CC Switch 的 Codex 路由接管，再保存 QM 设置。";
inline constexpr std::string_view kDatabaseVersionText = "CC Switch 数据库版本不兼容。";
inline constexpr std::string_view kConfigNotUtf8Text = "Codex 配置必须使用 UTF-8 编码。";
inline constexpr std::string_view kDatabaseFormatText = "CC Switch 数据库格式不兼容。";
inline constexpr std::string_view kClockText = "系统时间异常。";
inline constexpr std::string_view kCannotBackupText = "无法备份已有配置。";
inline constexpr std::string_view kCannotBackupDatabaseText = "无法备份 CC Switch 数据库。";
inline constexpr std::string_view kCannotBeginText = "请退出 CC Switch 后重试。";
inline constexpr std::string_view kCannotSwitchProviderText = "无法切换 CC Switch 供应商。";
inline constexpr std::string_view kCannotSaveProviderText = "无法保存 CC Switch 供应商。";
inline constexpr std::string_view kCannotCommitText = "无法提交 CC Switch 设置。";
inline constexpr std::string_view kRestoreFailedText =
    "配置未完成，部分旧文件未能自动恢复；原文件已保存在 .cc-switch/quillmote-backups。";

// Writes one whole file; the product writes with write_file_atomically.
using FileWriter = std::function<Result<void>(const std::filesystem::path&, std::string_view)>;

// Seams of the run. The program uses SyncDeps::system(): CC Switch's busy timeout,
// write_file_atomically and the system clock.
struct SyncDeps {
  std::chrono::milliseconds busy_timeout = kBusyTimeout;
  FileWriter write_file;
  std::function<std::chrono::system_clock::time_point()> now;

  static SyncDeps system();
};

// Points Codex (config.toml, the model catalog file) and CC Switch (settings.json, its database)
// at the maker's service with this key. `home` is the user's profile folder, `codex_home` what
// resolve_codex_home returned, `api_key` a well-formed key, `policy` the cached policy or none.
Result<void> apply_provider_settings(const std::filesystem::path& home,
                                     const std::filesystem::path& codex_home, std::string_view api_key,
                                     const std::optional<policy::Policy>& policy);
Result<void> apply_provider_settings(const std::filesystem::path& home,
                                     const std::filesystem::path& codex_home, std::string_view api_key,
                                     const std::optional<policy::Policy>& policy, const SyncDeps& deps);

}  // namespace qm::config_sync
