#include "config_sync/sync/sync.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/unicode.h"
#include "config_sync/codex/codex_config.h"
#include "config_sync/json/json_text.h"
#include "config_sync/sync/sync_detail.h"
#include "platform/files/files.h"
#include "policy/policy_validation.h"
#include "settings/api_key.h"

namespace qm::config_sync {
namespace {

namespace files = qm::platform::files;
using detail::PriorContents;
using detail::SyncTarget;

Error message(std::string_view text) { return fail(std::string(text)); }

std::string decimal(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// Where one run reads and writes.
struct SyncPaths {
  std::filesystem::path cc_switch;
  std::filesystem::path database;
  std::filesystem::path config_file;
  std::filesystem::path catalog_file;
  std::filesystem::path settings_file;
  std::filesystem::path state_file;
  std::filesystem::path backup_root;
};

SyncPaths sync_paths(const std::filesystem::path& home, const std::filesystem::path& codex_home) {
  const std::filesystem::path cc_switch = home / ".cc-switch";
  return SyncPaths{
      .cc_switch = cc_switch,
      .database = cc_switch / "cc-switch.db",
      .config_file = codex_home / "config.toml",
      .catalog_file = codex_home / kModelCatalogFileName,
      .settings_file = cc_switch / "settings.json",
      .state_file = cc_switch / "quillmote-state.json",
      .backup_root = cc_switch / "quillmote-backups",
  };
}

Error open_failure_message(const OpenFailure& failure) {
  switch (failure.kind) {
    case OpenFailure::Kind::kPathRefused:
      return fail(failure.path_message);
    case OpenFailure::Kind::kOpenFailed:
      break;
    case OpenFailure::Kind::kBusyTimeoutFailed:
      return message(kCannotLockDatabaseText);
  }
  return message(kCannotOpenDatabaseText);
}

// Success unless CC Switch routes Codex through its own proxy or cannot be asked whether it does.
Result<void> check_no_routing_takeover(Connection& db) {
  switch (check_routing_takeover(db)) {
    case TakeoverStatus::kTableCheckFailed:
      return message(kCannotCheckDatabaseText);
    case TakeoverStatus::kColumnCheckFailed:
      return message(kCannotCheckTakeoverText);
    case TakeoverStatus::kActive:
      return message(kTakeoverActiveText);
    case TakeoverStatus::kFlagQueryFailed:
      return message(kDatabaseVersionText);
    case TakeoverStatus::kNotActive:
      break;
  }
  return {};
}

// CC Switch's folder, made when missing, and its database, open for the whole run (the
// connection closes with the returned value) and not routing Codex through CC Switch's proxy.
Result<OpenedDatabase> open_checked_database(const SyncPaths& paths, std::chrono::milliseconds busy_timeout) {
  QM_TRY(validate_config_path(paths.cc_switch));
  if (!files::create_directories(paths.cc_switch)) return message(kCannotCreateCcSwitchDirText);
  Result<OpenedDatabase, OpenFailure> opened = open_cc_switch_database(paths.database, busy_timeout);
  if (!opened) return open_failure_message(opened.error());
  if (opened->existed) QM_TRY(check_no_routing_takeover(*opened->connection));
  return std::move(opened).value();
}

// What the run writes: the files, in the order that names their backup copies, and the settings
// of the program's provider row.
struct PlannedChanges {
  std::vector<SyncTarget> targets;
  nlohmann::json provider_settings;
};

// The current config.toml (UTF-8 only) with both Codex edits made.
Result<CatalogEdit> edited_codex_config(const std::filesystem::path& config_file,
                                        const std::filesystem::path& codex_home, std::string_view api_key,
                                        const std::optional<policy::Policy>& policy) {
  QM_TRY_ASSIGN(const std::optional<std::string> bytes, read_existing_file(config_file));
  const std::string text = bytes.value_or(std::string());
  if (!unicode::is_valid_utf8(text)) return message(kConfigNotUtf8Text);
  return apply_codex_edits(text, api_key, codex_home, policy);
}

// CC Switch's settings with the program named as the current Codex provider.
Result<nlohmann::json> edited_cc_switch_settings(const std::filesystem::path& settings_file) {
  QM_TRY_ASSIGN(nlohmann::json settings, read_json_object(settings_file));
  settings["currentProviderCodex"] = std::string(kProviderId);
  settings["preserveCodexOfficialAuthOnSwitch"] = true;
  return settings;
}

Result<PlannedChanges> plan_changes(const SyncPaths& paths, const std::filesystem::path& codex_home,
                                    std::string_view api_key, const std::optional<policy::Policy>& policy) {
  QM_TRY_ASSIGN(const CatalogEdit edit, edited_codex_config(paths.config_file, codex_home, api_key, policy));
  QM_TRY_ASSIGN(const nlohmann::json cc_switch_settings, edited_cc_switch_settings(paths.settings_file));
  const detail::SyncState state{settings::compute_key_fingerprint(api_key)};
  PlannedChanges changes;
  changes.targets.push_back({paths.config_file, edit.text});
  changes.targets.push_back({paths.settings_file, to_pretty_json(cc_switch_settings)});
  changes.targets.push_back({paths.state_file, detail::serialize_sync_state(state)});
  if (edit.policy) changes.targets.push_back({paths.catalog_file, to_pretty_json(edit.policy->catalog)});
  changes.provider_settings = {{"auth", {{"OPENAI_API_KEY", std::string(api_key)}}}, {"config", edit.text}};
  if (edit.policy) changes.provider_settings["modelCatalog"] = edit.policy->catalog;
  return changes;
}

// What the targets hold before the run, the only source of a restore: each one's bytes and
// permission bits (none where the file does not exist or the system keeps none).
struct PriorState {
  PriorContents contents;
  std::vector<std::optional<std::uint32_t>> permissions;
};

Result<PriorState> read_prior_state(const std::vector<SyncTarget>& targets) {
  PriorState prior;
  for (const SyncTarget& target : targets) {
    QM_TRY_ASSIGN(std::optional<std::string> bytes, read_existing_file(target.path));
    prior.permissions.push_back(bytes ? files::query_file(target.path).permissions : std::nullopt);
    prior.contents.push_back(std::move(bytes));
  }
  return prior;
}

// True when the files and CC Switch's current row already hold the new contents: the run then
// has nothing to do.
Result<bool> already_applied(const OpenedDatabase& database, const PlannedChanges& changes,
                             const PriorContents& prior) {
  if (!database.existed || detail::targets_changed(changes.targets, prior)) return false;
  const auto stored = select_current_provider_config(*database.connection, kProviderId);
  if (!stored) return message(kDatabaseFormatText);
  if (!stored->has_value()) return false;
  const std::optional<nlohmann::json> value = detail::parse_stored_settings_config(**stored);
  return value && json_values_equal(*value, changes.provider_settings);
}

// A new backup folder, named by the clock, with a copy of each target that exists (named by its
// place in the target order) and of the database as it was.
Result<void> back_up(const std::filesystem::path& backup_root, const PriorContents& prior,
                     const OpenedDatabase& database, const SyncDeps& deps) {
  const std::optional<std::string> folder_name = detail::backup_folder_name(deps.now());
  if (!folder_name) return message(kClockText);
  const std::filesystem::path folder = backup_root / *folder_name;
  QM_TRY(validate_config_path(folder));
  if (!files::create_directories(folder)) return message(kCannotBackupText);
  for (std::size_t i = 0; i < prior.size(); ++i) {
    if (prior[i]) QM_TRY(deps.write_file(folder / (std::to_string(i) + ".bak"), *prior[i]));
  }
  if (database.existed && !backup_database(*database.connection, folder / "cc-switch.db")) {
    return message(kCannotBackupDatabaseText);
  }
  return {};
}

// The program's row made CC Switch's current Codex provider and every target written, then the
// commit; one deferred transaction, rolled back on every failure. A failed write gives its own text.
Result<void> write_in_transaction(Connection& db, const PlannedChanges& changes,
                                  const FileWriter& write_file) {
  std::optional<Transaction> transaction = Transaction::begin(db);
  if (!transaction) return message(kCannotBeginText);
  if (!run_schema_batch(db)) return message(kDatabaseFormatText);
  if (!clear_current_codex_providers(db)) return message(kCannotSwitchProviderText);
  if (!upsert_codex_provider(db, kProviderId, to_compact_json(changes.provider_settings),
                             policy::builtin_service_root_url())) {
    return message(kCannotSaveProviderText);
  }
  for (const SyncTarget& target : changes.targets) QM_TRY(write_file(target.path, target.bytes));
  if (!transaction->commit()) return message(kCannotCommitText);
  return {};
}

// Puts every target back as it was read, its permission bits included (a write creates an
// owner-only file); true when all of them are back.
bool restore_targets(const std::vector<SyncTarget>& targets, const PriorState& prior,
                     const FileWriter& write_file) {
  bool all_restored = true;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::optional<std::string>& contents = prior.contents[i];
    const std::optional<std::uint32_t>& permissions = prior.permissions[i];
    if (!contents) {
      if (files::remove_file(targets[i].path) == files::RemoveStatus::kFailed) all_restored = false;
    } else if (!write_file(targets[i].path, *contents) ||
               (permissions && !files::set_permissions(targets[i].path, *permissions))) {
      all_restored = false;
    }
  }
  return all_restored;
}

}  // namespace

namespace detail {

bool targets_changed(const std::vector<SyncTarget>& targets, const PriorContents& prior) {
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (i >= prior.size() || !prior[i] || *prior[i] != targets[i].bytes) return true;
  }
  return false;
}

std::optional<nlohmann::json> parse_stored_settings_config(std::string_view text) {
  return parse_json_text(text);
}

std::string serialize_sync_state(const SyncState& state) {
  return to_pretty_json(nlohmann::json{{"key_fingerprint", state.key_fingerprint}});
}

std::optional<std::string> backup_folder_name(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = time.time_since_epoch();
  if (since_epoch < since_epoch.zero()) return std::nullopt;
  const auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  const auto subsecond = duration_cast<nanoseconds>(since_epoch - seconds);
  const unsigned __int128 total = static_cast<unsigned __int128>(seconds.count()) * 1'000'000'000u +
                                  static_cast<unsigned __int128>(subsecond.count());
  return decimal(total);
}

}  // namespace detail

SyncDeps SyncDeps::system() {
  SyncDeps deps;
  deps.write_file = [](const std::filesystem::path& path, std::string_view bytes) {
    return write_file_atomically(path, bytes);
  };
  deps.now = [] { return std::chrono::system_clock::now(); };
  return deps;
}

Result<void> apply_provider_settings(const std::filesystem::path& home,
                                     const std::filesystem::path& codex_home, std::string_view api_key,
                                     const std::optional<policy::Policy>& policy) {
  return apply_provider_settings(home, codex_home, api_key, policy, SyncDeps::system());
}

Result<void> apply_provider_settings(const std::filesystem::path& home,
                                     const std::filesystem::path& codex_home, std::string_view api_key,
                                     const std::optional<policy::Policy>& policy, const SyncDeps& deps) {
  const SyncPaths paths = sync_paths(home, codex_home);
  QM_TRY_ASSIGN(const OpenedDatabase database, open_checked_database(paths, deps.busy_timeout));
  QM_TRY_ASSIGN(const PlannedChanges changes, plan_changes(paths, codex_home, api_key, policy));
  QM_TRY_ASSIGN(const PriorState prior, read_prior_state(changes.targets));
  QM_TRY_ASSIGN(const bool applied, already_applied(database, changes, prior.contents));
  if (applied) return {};
  QM_TRY(back_up(paths.backup_root, prior.contents, database, deps));
  Result<void> written = write_in_transaction(*database.connection, changes, deps.write_file);
  if (written) return {};
  if (!restore_targets(changes.targets, prior, deps.write_file)) return message(kRestoreFailedText);
  return written;
}

}  // namespace qm::config_sync
