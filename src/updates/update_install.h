#pragma once
// The body of the page command "install_update": download the cached update with
// progress events, verify it and hand it to its installer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/frame/app_handle.h"
#include "updates/package_install.h"
#include "updates/update_cache.h"
#include "updates/updater_settings.h"

namespace qm::updates {

inline constexpr std::string_view kUpdateProgressEvent = "update-progress";
inline constexpr std::string_view kPhaseDownloading = "下载更新";
inline constexpr std::string_view kPhaseInstalling = "安装更新";

inline constexpr std::string_view kInstallUnavailableText = "更新暂不可用。";
inline constexpr std::string_view kNoPendingUpdateText = "没有待安装的更新，请重新打开 QM 后重试。";
inline constexpr std::string_view kDownloadFailedText =
    "更新下载或签名验证失败，请稍后重试；当前版本仍可使用。";
inline constexpr std::string_view kInstallFailedText = "更新安装失败，请从官网下载新版；当前配置保留。";

// Overall limit on the package download of one run.
inline constexpr std::chrono::seconds kDownloadTimeout{300};

// The whole-number share of `total` that `received` is, 0..100; nothing when the
// total is unknown or 0.
std::optional<int> download_percent(std::uint64_t received, std::optional<std::uint64_t> total);

namespace detail {

// {"percent":…,"phase":…}
std::string update_progress_payload(std::optional<int> percent, std::string_view phase);

}  // namespace detail

// Counts the bytes of one run's download and reports each chunk to the page.
class DownloadProgress {
 public:
  explicit DownloadProgress(platform::frame::AppHandle& app) : app_(app) {}
  void on_download_chunk(std::uint64_t length, std::optional<std::uint64_t> total);
  std::uint64_t received() const { return received_; }

 private:
  platform::frame::AppHandle& app_;
  std::uint64_t received_ = 0;
};

// Succeeds only when the install step returned without ending the process and the
// restart request returned too; normally neither returns.
Result<void> run_update_install(platform::frame::AppHandle& app, const UpdaterSettings& settings);
Result<void> run_update_install(platform::frame::AppHandle& app, const UpdaterSettings& settings,
                                UpdateCache& cache, const PackageInstallDeps& env);

}  // namespace qm::updates
