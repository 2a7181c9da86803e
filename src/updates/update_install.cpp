/*
 * Installs the cached update: under the settings operation lock it copies the pending update out
 * of the cache, downloads it while DownloadProgress turns each chunk into an "update-progress"
 * event, then announces the installing phase and hands the package to the installer. Each failure
 * returns its own user message; after a successful install the lock is kept and a restart is
 * requested.
 */
#include "updates/update_install.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "settings/operation_lock.h"
#include "updates/package_download.h"

namespace qm::updates {

std::optional<int> download_percent(std::uint64_t received, std::optional<std::uint64_t> total) {
  // A total of 0 counts as unknown, which also keeps the division below from dividing by zero.
  if (!total || *total == 0) return std::nullopt;
  double share = static_cast<double>(received) / static_cast<double>(*total) * 100.0;
  // Clamped because the received count can pass the announced total: 150 of 100 bytes gives 150.0,
  // reported as 100. The cast then truncates, so 999 of 1000 reads 99.
  share = std::clamp(share, 0.0, 100.0);
  return static_cast<int>(share);
}

namespace detail {

std::string update_progress_payload(std::optional<int> percent, std::string_view phase) {
  nlohmann::json payload;  // keys come out sorted: "percent", "phase"
  payload["phase"] = std::string(phase);
  payload["percent"] = percent ? nlohmann::json(*percent) : nlohmann::json(nullptr);
  return payload.dump();
}

}  // namespace detail

void DownloadProgress::on_download_chunk(std::uint64_t length, std::optional<std::uint64_t> total) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Saturates at the largest uint64 instead of wrapping, so the count never drops below an earlier
  // value.
  received_ = length > kMax - received_ ? kMax : received_ + length;
  app_.emit(kUpdateProgressEvent,
            detail::update_progress_payload(download_percent(received_, total), kPhaseDownloading));
}

Result<void> run_update_install(platform::frame::AppHandle& app, const UpdaterSettings& settings) {
  return run_update_install(app, settings, process_update_cache(), PackageInstallDeps::system());
}

Result<void> run_update_install(platform::frame::AppHandle& app, const UpdaterSettings& settings,
                                UpdateCache& cache, const PackageInstallDeps& env) {
  auto operation = settings::try_begin_operation();
  // Only one settings operation runs at a time; a second one fails here at once.
  if (!operation) return fail(std::string(settings::kBusyText));

  std::optional<AvailableUpdate> update;
  {
    PoisonGuard guard(cache.lock);
    if (!guard.usable()) return fail(std::string(kInstallUnavailableText));
    if (auto* available = std::get_if<UpdateAvailable>(&cache.state)) update = available->update;
  }
  if (!update) return fail(std::string(kNoPendingUpdateText));
  // Only the local copy gets the download limit; the update held in the cache keeps its own.
  update->request_timeout = kDownloadTimeout;

  DownloadProgress progress(app);
  auto package = download_update_package(
      *update, settings,
      [&](std::size_t length, std::optional<std::uint64_t> total) {
        progress.on_download_chunk(length, total);
      },
      [] {});
  if (!package) return fail(std::string(kDownloadFailedText));

  app.emit(kUpdateProgressEvent, detail::update_progress_payload(std::nullopt, kPhaseInstalling));

  bool installed = install_update_package(*update, *package, settings, app, env);
  package.reset();
  if (!installed) return fail(std::string(kInstallFailedText));

  // The installer has taken over; the lock stays held until this process ends.
  operation->hold_until_exit();
  app.restart();
  return {};
}

}  // namespace qm::updates
