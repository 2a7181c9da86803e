#pragma once
// Opening the Codex desktop app through Explorer and waiting until its window is seen.
#include <chrono>
#include <string_view>

#include "common/result.h"
#include "launch/launch_deps.h"

namespace qm::launch {

inline constexpr std::string_view kExplorerFileName = "explorer.exe";
// Explorer's one argument: the shell's apps folder and Codex's application id.
inline constexpr std::string_view kCodexAppsFolderArgument =
    "shell:AppsFolder\\OpenAI.Codex_2p2nqsd0c76g0!App";

inline constexpr std::chrono::milliseconds kWindowWaitLimit{60'000};
inline constexpr std::chrono::milliseconds kWindowCheckPause{500};

inline constexpr std::string_view kNoWindowsDirectoryText = "无法定位 Windows 目录。";
inline constexpr std::string_view kCannotOpenCodexText = "无法打开 Codex 桌面版，请检查安装是否完整。";
inline constexpr std::string_view kWindowNotConfirmedText =
    "尚未确认 Codex 窗口已打开。QM 已保留，请检查 Codex 的启动或登录提示后重试。";

// Starts Codex and succeeds once two window checks in a row have seen its window; the
// deadline is tested only after a check that did not confirm.
Result<void> open_codex_app(const LaunchDeps& deps);

}  // namespace qm::launch
