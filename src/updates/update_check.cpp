/*
 * Answers the page's update check from a process-wide cache guarded by a poisonable mutex. A new
 * check runs only when nothing has been checked yet or the stored outcome is at least 900 whole
 * seconds old. Any outcome, failure included, is then stored with the time the check finished and
 * reused until the next check is due.
 */
#include "updates/update_check.h"

#include <nlohmann/json.hpp>

#include "common/semver.h"
#include "updates/update_checker.h"

namespace qm::updates {

UpdateCache& process_update_cache() {
  static UpdateCache cache;
  return cache;
}

std::string serialize_update_info(const UpdateInfo& info) {
  nlohmann::ordered_json doc;
  doc["current"] = info.current;
  doc["available"] =
      info.available ? nlohmann::ordered_json(*info.available) : nlohmann::ordered_json(nullptr);
  // Text that is not valid UTF-8 is replaced, so the dump does not throw.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

bool check_due(const UpdateCache& cache, std::chrono::steady_clock::time_point now) {
  if (std::holds_alternative<NeverChecked>(cache.state) || !cache.last_check) return true;
  auto elapsed =
      now > *cache.last_check ? now - *cache.last_check : std::chrono::steady_clock::duration::zero();
  // Whole seconds must exceed 899: 899.9 s truncates to 899 and reuses the outcome, while 900 s
  // checks again. A clock reading earlier than last_check counts as no time passed.
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() > kCheckReuse.count() - 1;
}

UpdateCheckState check_now(const UpdaterSettings& settings, std::chrono::milliseconds timeout) {
  auto checker = UpdateChecker::build(settings, timeout);
  if (!checker) return CheckFailed{std::string(kCheckNotPreparedText)};
  CheckOutcome outcome = checker->check();
  switch (outcome.kind) {
    case CheckOutcome::Kind::kUpToDate:
      return UpToDate{};
    case CheckOutcome::Kind::kAvailable:
      return UpdateAvailable{std::move(*outcome.update)};
    case CheckOutcome::Kind::kFailed:
      break;
  }
  return CheckFailed{std::string(kCheckFailedText)};
}

}  // namespace

Result<UpdateInfo> run_update_check(platform::frame::AppHandle& app, const UpdaterSettings& settings) {
  return run_update_check(app, settings, process_update_cache());
}

Result<UpdateInfo> run_update_check(platform::frame::AppHandle&, const UpdaterSettings& settings,
                                    UpdateCache& cache, std::chrono::milliseconds timeout) {
  PoisonGuard guard(cache.lock);
  if (!guard.usable()) return fail(std::string(kCheckUnavailableText));

  if (check_due(cache, cache.clock())) {
    UpdateCheckState next = check_now(settings, timeout);
    cache.last_check = cache.clock();  // read after the check has returned
    cache.state = std::move(next);
  }

  auto parsed = parse_semver(settings.current_version);
  // The version is shown in the semantic version's normal form when it parses as one, and as
  // configured otherwise.
  std::string current = parsed ? parsed->to_string() : settings.current_version;
  if (auto* failed = std::get_if<CheckFailed>(&cache.state)) return fail(failed->message);
  if (auto* available = std::get_if<UpdateAvailable>(&cache.state))
    return UpdateInfo{std::move(current), available->update.version};
  return UpdateInfo{std::move(current), std::nullopt};
}

}  // namespace qm::updates
