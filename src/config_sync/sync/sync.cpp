#include "config_sync/sync/sync.h"

#include <algorithm>
#include <variant>

#include "common/unicode.h"
#include "config_sync/codex/codex_config.h"
#include "config_sync/json/json_text.h"
#include "platform/files/files.h"
#include "policy/policy_validation.h"
#include "settings/api_key.h"

namespace qm::config_sync {
namespace {

namespace files = qm::platform::files;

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

// The permission bits of each target that exists (none where the system keeps none).
using PriorPermissions = std::vector<std::optional<std::uint32_t>>;

// Puts every target back as it was read, its permission bits included (a write creates an
// owner-only file); true when all of them are back.
bool restore_targets(const std::vector<SyncTarget>& targets, const PriorContents& prior,
                     const PriorPermissions& permissions, const FileWriter& write_file) {
  bool all_restored = true;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!prior[i]) {
      if (files::remove_file(targets[i].path) == files::RemoveStatus::kFailed) all_restored = false;
    } else if (!write_file(targets[i].path, *prior[i]) ||
               (permissions[i] && !files::set_permissions(targets[i].path, *permissions[i]))) {
      all_restored = false;
    }
  }
  return all_restored;
}

}  // namespace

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

Result<void> commit_targets(const std::vector<SyncTarget>& targets, Transaction& transaction,
                            const FileWriter& write_file) {
  for (const SyncTarget& target : targets) {
    if (auto written = write_file(target.path, target.bytes); !written) {
      transaction.rollback();
      return written;
    }
  }
  if (!transaction.commit()) return message(kCannotCommitText);
  return {};
}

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
  const std::filesystem::path cc_switch = home / ".cc-switch";
  const std::filesystem::path database_path = cc_switch / "cc-switch.db";
  const std::filesystem::path config_file = codex_home / "config.toml";
  const std::filesystem::path catalog_file = codex_home / kModelCatalogFileName;
  const std::filesystem::path settings_file = cc_switch / "settings.json";
  const std::filesystem::path state_file = cc_switch / "quillmote-state.json";
  const std::filesystem::path backup_root = cc_switch / "quillmote-backups";

  // 1. CC Switch folder.
  if (auto valid = validate_config_path(cc_switch); !valid) return valid;
  if (!files::create_directories(cc_switch)) return message(kCannotCreateCcSwitchDirText);

  // 2. Database; the connection closes when the run ends, on every path.
  auto opened = open_cc_switch_database(database_path, deps.busy_timeout);
  if (auto* failure = std::get_if<OpenFailure>(&opened)) {
    switch (failure->kind) {
      case OpenFailure::Kind::kPathRefused:
        return fail(failure->path_message);
      case OpenFailure::Kind::kOpenFailed:
        return message(kCannotOpenDatabaseText);
      case OpenFailure::Kind::kBusyTimeoutFailed:
        return message(kCannotLockDatabaseText);
    }
  }
  OpenedDatabase database = std::move(std::get<OpenedDatabase>(opened));
  Connection& db = *database.connection;

  // 3. CC Switch must not be routing Codex through its own proxy.
  if (database.existed) {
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
  }

  // 4. The current config.toml.
  auto config_bytes = read_existing_file(config_file);
  if (!config_bytes) return std::move(config_bytes).take_error();
  const std::string config_text = config_bytes->value_or(std::string());
  if (!unicode::is_valid_utf8(config_text)) return message(kConfigNotUtf8Text);

  // 5. The edited config.toml and whether the model catalog applies.
  auto edit = apply_codex_edits(config_text, api_key, codex_home, policy);
  if (!edit) return std::move(edit).take_error();
  const std::optional<policy::Policy>& catalog_policy = edit->policy;

  // 6. CC Switch's settings with the program named as the current Codex provider.
  auto settings = read_json_object(settings_file);
  if (!settings) return std::move(settings).take_error();
  (*settings)["currentProviderCodex"] = std::string(kProviderId);
  (*settings)["preserveCodexOfficialAuthOnSwitch"] = true;

  // 7. The state record.
  const SyncState state{settings::compute_key_fingerprint(api_key)};

  // 8. Targets, in the order that names their backup copies.
  std::vector<SyncTarget> targets;
  targets.push_back({config_file, edit->text});
  targets.push_back({settings_file, to_pretty_json(*settings)});
  targets.push_back({state_file, serialize_sync_state(state)});
  if (catalog_policy) targets.push_back({catalog_file, to_pretty_json(catalog_policy->catalog)});

  // 9. What the targets hold now; the only source of a restore.
  PriorContents prior;
  PriorPermissions prior_permissions;
  for (const SyncTarget& target : targets) {
    auto bytes = read_existing_file(target.path);
    if (!bytes) return std::move(bytes).take_error();
    prior_permissions.push_back(*bytes ? files::query_file(target.path).permissions : std::nullopt);
    prior.push_back(std::move(*bytes));
  }

  // 10. The provider row's settings.
  nlohmann::json provider_settings = {{"auth", {{"OPENAI_API_KEY", std::string(api_key)}}},
                                      {"config", edit->text}};
  if (catalog_policy) provider_settings["modelCatalog"] = catalog_policy->catalog;

  // 11. Nothing to do when the files and the current row already hold the new contents.
  if (database.existed && !targets_changed(targets, prior)) {
    auto stored = select_current_provider_config(db, kProviderId);
    if (!stored.ok()) return message(kDatabaseFormatText);
    if (stored.value()) {
      const std::optional<nlohmann::json> value = parse_stored_settings_config(*stored.value());
      if (value && json_values_equal(*value, provider_settings)) return {};
    }
  }

  // 12. A new backup folder.
  const auto now = deps.now();
  const std::optional<std::string> folder_name = backup_folder_name(now);
  if (!folder_name) return message(kClockText);
  const std::filesystem::path backup_folder = backup_root / *folder_name;
  if (auto valid = validate_config_path(backup_folder); !valid) return valid;
  if (!files::create_directories(backup_folder)) return message(kCannotBackupText);

  // 13. Copies of the target files that exist.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!prior[i]) continue;
    const std::filesystem::path copy = backup_folder / (std::to_string(i) + ".bak");
    if (auto written = deps.write_file(copy, *prior[i]); !written) return written;
  }

  // 14. Copy of the database as it was.
  if (database.existed && !backup_database(db, backup_folder / "cc-switch.db")) {
    return message(kCannotBackupDatabaseText);
  }

  // 15-18. The row changes inside one deferred transaction, rolled back on every failure.
  std::optional<Transaction> transaction = Transaction::begin(db);
  if (!transaction) return message(kCannotBeginText);
  if (!run_schema_batch(db)) {
    transaction->rollback();
    return message(kDatabaseFormatText);
  }
  if (!clear_current_codex_providers(db)) {
    transaction->rollback();
    return message(kCannotSwitchProviderText);
  }
  if (!upsert_codex_provider(db, kProviderId, to_compact_json(provider_settings),
                             policy::builtin_service_root_url())) {
    transaction->rollback();
    return message(kCannotSaveProviderText);
  }

  // 19. The files, then the commit.
  auto committed = commit_targets(targets, *transaction, deps.write_file);
  if (committed) return {};

  // 20. Every target back to what it held before the run.
  if (!restore_targets(targets, prior, prior_permissions, deps.write_file))
    return message(kRestoreFailedText);
  return committed;
}

}  // namespace qm::config_sync
