#pragma once
// The body of the page command "check_update".
#include <chrono>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/frame/app_handle.h"
#include "updates/update_cache.h"
#include "updates/updater_settings.h"

namespace qm::updates {

inline constexpr std::string_view kCheckUnavailableText = "更新检查暂不可用。";
inline constexpr std::string_view kCheckNotPreparedText = "无法准备更新检查。";
inline constexpr std::string_view kCheckFailedText = "暂时无法检查更新。";

// An outcome is reused until this many whole seconds have passed.
inline constexpr std::chrono::seconds kCheckReuse{900};
// Limit on the check's request.
inline constexpr std::chrono::seconds kCheckTimeout{10};

struct UpdateInfo {
  std::string current;                   // the running version
  std::optional<std::string> available;  // the offered newer version
};

// {"current":…,"available":…} in that order, compact.
std::string serialize_update_info(const UpdateInfo& info);

// Answers from the process's cache, checking with the update host when the cached
// outcome is missing or 900 s old. The cache lock is held throughout, exchange included.
Result<UpdateInfo> run_update_check(platform::frame::AppHandle& app, const UpdaterSettings& settings);
Result<UpdateInfo> run_update_check(platform::frame::AppHandle& app, const UpdaterSettings& settings,
                                    UpdateCache& cache, std::chrono::milliseconds timeout = kCheckTimeout);

}  // namespace qm::updates
