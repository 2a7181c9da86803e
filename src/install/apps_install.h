#pragma once
// The two products' install steps, run on threads of their own, and their joined failure.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "install/product.h"
#include "install/runtime.h"
#include "platform/frame/app_handle.h"

namespace qm::install {

// Finds the Codex app package of the current user: exit 0 found, 1 not found, 2 the query failed.
inline constexpr std::string_view CODEX_PACKAGE_SCRIPT =
    "$ErrorActionPreference='Stop'; try { if(Get-AppxPackage -Name OpenAI.Codex){exit 0}; exit 1 } catch { "
    "exit 2 }";

inline constexpr std::string_view kPhaseChecking = "检查中";
inline constexpr std::string_view kPhaseReady = "已就绪";
inline constexpr std::string_view kPhaseFailed = "失败";
inline constexpr std::string_view kCodexNotConfirmedText = "尚未确认 Codex 安装完成，请稍后重试。";
inline constexpr std::string_view kAbnormalEndText = " 安装过程意外结束，请重试。";

struct AppsInstallDeps {
  std::function<Result<bool>(std::string_view script)> run_powershell;
  std::function<Result<void>(platform::frame::AppHandle& app, Product product)> install_product;

  // The system's, with the package manager's classes from `runtime`.
  static AppsInstallDeps system(RuntimeDeps runtime = RuntimeDeps::system());
};

Result<void> ensure_apps_installed(platform::frame::AppHandle& app, const AppsInstallDeps& deps);

Result<void> install_codex_step(platform::frame::AppHandle& app, std::string_view display_name,
                                const AppsInstallDeps& deps);
Result<void> install_cc_switch_step(platform::frame::AppHandle& app, std::string_view display_name,
                                    const AppsInstallDeps& deps);

// One thread's result as the waiting side sees it; none when the step ended abnormally.
using StepOutcome = std::optional<Result<void>>;

// Runs each step on its thread and hands over its result, or none after an abnormal end.
StepOutcome install_codex_task(platform::frame::AppHandle& app, const AppsInstallDeps& deps);
StepOutcome install_cc_switch_task(platform::frame::AppHandle& app, const AppsInstallDeps& deps);

// One step event: {"percent":100 or null,"phase":…,"product":…}. Failures are ignored.
void send_install_phase(platform::frame::AppHandle& app, std::string_view display_name,
                        std::string_view phase, bool with_percent);
std::string step_event_payload(std::string_view display_name, std::string_view phase, bool with_percent);

// No line for a success; "{name}：{text}" for a failure; "{name} 安装过程意外结束，请重试。" for
// an abnormal end.
std::optional<std::string> format_install_failure(std::string_view display_name, const StepOutcome& outcome);

}  // namespace qm::install
