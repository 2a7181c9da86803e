#pragma once
// The body of the page command "launch_codex": check the key, make sure neither Codex nor
// CC Switch runs, have both installed, point their configuration at the maker's service,
// open Codex and wait for its window, all while holding the operation lock.
#include <string_view>

#include "common/result.h"
#include "launch/launch_deps.h"
#include "platform/frame/app_handle.h"
#include "settings/settings_commands.h"

namespace qm::launch {

inline constexpr std::string_view kNoStoredKeyText = "请先输入并保存 API Key。";
inline constexpr std::string_view kNoHomeFolderText = "无法读取当前用户目录。";
inline constexpr std::string_view kCodexRunningBeforeText =
    "Codex 已在运行。请退出后再点击启动，以应用 API Key 和 CC Switch 配置。";
inline constexpr std::string_view kCodexRunningAfterText = "Codex 已在运行，请退出后重试，以应用最新配置。";
inline constexpr std::string_view kLaunchedText = "Codex 已启动。";

inline constexpr std::string_view kCheckingText = "正在检查启动环境…";
inline constexpr std::string_view kConfiguringText = "正在配置 Codex 与 CC Switch…";
inline constexpr std::string_view kOpeningText = "正在打开 Codex 桌面版…";

// Runs on a blocking thread; the first failure ends it with its text. The lock is released
// on every return and abandoned when the flow ends by an exception.
Result<settings::ActionResult> launch_codex_flow(platform::frame::AppHandle& app, const LaunchDeps& deps);

// The flow, its result written as the page reads it. The command task asks the application to
// exit after a success, before it answers.
Result<std::string> run_launch(platform::frame::AppHandle& app, const LaunchDeps& deps);

}  // namespace qm::launch
