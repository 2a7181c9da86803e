/*
 * Opens CC Switch's SQLite database and runs each statement the configuration sync needs on it:
 * the routing takeover check, reading the current Codex provider, the schema batch, clearing and
 * upserting providers, and an online backup. Every query goes through the Connection's
 * prepare_cached, and the Result-returning helpers separate "no row" from a failed or wrongly
 * typed statement. Files this code creates, the database or a backup target, are first made empty
 * and owner-only, then opened by SQLite. Transaction wraps statements in BEGIN DEFERRED and
 * COMMIT, and its destructor rolls back whatever was neither committed nor rolled back.
 */
#include "config_sync/ccswitch_db/ccswitch_db.h"

#include <sqlite3.h>

#include <cstdint>

#include "common/unicode.h"
#include "config_sync/paths/paths.h"
#include "platform/files/files.h"
#include "platform/files/path_text.h"

namespace qm::config_sync {
namespace {

// The assert ties the header's numeric open flags to SQLite's named flags, so the two cannot drift
// apart without breaking the build.
static_assert(kOpenFlags ==
              (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));

constexpr int kBackupPagesPerStep = 100;

constexpr std::string_view kProxyConfigExistsSql =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='proxy_config')";
constexpr std::string_view kLiveTakeoverColumnSql =
    "SELECT EXISTS(SELECT 1 FROM pragma_table_info('proxy_config') WHERE name='live_takeover_active')";
constexpr std::string_view kRoutingWithTakeoverSql =
    "SELECT (proxy_enabled OR live_takeover_active) FROM proxy_config WHERE app_type='codex'";
constexpr std::string_view kRoutingSql = "SELECT proxy_enabled FROM proxy_config WHERE app_type='codex'";
constexpr std::string_view kSelectCurrentProviderSql =
    "SELECT settings_config FROM providers WHERE id=?1 AND app_type='codex' AND is_current=1";
constexpr std::string_view kClearCurrentSql = "UPDATE providers SET is_current=0 WHERE app_type='codex'";
// On a clash of id and app_type only name, settings, website and is_current change; category, meta
// and the other columns keep the stored values.
constexpr std::string_view kUpsertProviderSql =
    "INSERT INTO providers (id,app_type,name,settings_config,website_url,category,is_current,meta)\n"
    "        VALUES (?1,'codex','Quillmote',?2,?3,'custom',1,'{}')\n"
    "        ON CONFLICT(id,app_type) DO UPDATE SET name=excluded.name, "
    "settings_config=excluded.settings_config,\n"
    "        website_url=excluded.website_url, is_current=1";

template <typename T>
using StatementResult = Result<T, StatementFailure>;

// Column 0 of the statement's first row as an integer; only integer values are accepted.
// No row: none.
StatementResult<std::optional<std::int64_t>> first_row_integer(CachedStatement& stmt) {
  // Only one step is taken, so rows after the first are never read.
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return std::optional<std::int64_t>();
  // A NULL, real or text value fails, as does a step error.
  if (rc != SQLITE_ROW || sqlite3_column_type(stmt.get(), 0) != SQLITE_INTEGER) return StatementFailure{};
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt.get(), 0));
}

// The answer of a "SELECT EXISTS(...)" query, which always gives one row.
StatementResult<bool> exists_query(Connection& db, std::string_view sql) {
  CachedStatement stmt = db.prepare_cached(sql);
  if (!stmt) return StatementFailure{};
  QM_TRY_ASSIGN(const std::optional<std::int64_t> value, first_row_integer(stmt));
  // A missing row cannot be a real EXISTS answer, so it is treated as a failure.
  if (!value) return StatementFailure{};
  return *value != 0;
}

// The routing flag of the first 'codex' row; none when there is no row. NULL or a non-integer fails.
StatementResult<std::optional<bool>> codex_routing_enabled(Connection& db, bool has_live_takeover_column) {
  // The query is chosen by whether the column exists, since a statement naming a missing column
  // would fail to prepare.
  CachedStatement stmt = db.prepare_cached(has_live_takeover_column ? kRoutingWithTakeoverSql : kRoutingSql);
  if (!stmt) return StatementFailure{};
  QM_TRY_ASSIGN(const std::optional<std::int64_t> value, first_row_integer(stmt));
  if (!value) return std::optional<bool>();
  return std::optional<bool>(*value != 0);
}

bool execute_once(Connection& db, std::string_view sql) {
  CachedStatement stmt = db.prepare_cached(sql);
  if (!stmt) return false;
  int rc;
  // Any rows are stepped past and dropped; success needs the statement to end with SQLITE_DONE.
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE;
}

struct BackupFinisher {
  // Used as a unique_ptr deleter so every early return in backup_database still finishes the
  // backup.
  void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};

// The database holds the API key. SQLite would create a missing file readable by everyone
// (and gives its journal files the database's mode), so a database this program creates is
// first made here, empty and readable by its owner only. An existing file is left as it is.
bool create_owner_only_unless_present(const std::filesystem::path& path) {
  platform::files::NewFile file;
  // Any result other than kFailed passes, so a file that appeared meanwhile is left and opened as
  // it is.
  return platform::files::NewFile::create_exclusive(path, file) != platform::files::CreateStatus::kFailed;
}

}  // namespace

Result<OpenedDatabase, OpenFailure> open_cc_switch_database(const std::filesystem::path& path,
                                                            std::chrono::milliseconds busy_timeout) {
  // The path check runs before anything touches the file system.
  if (auto valid = validate_config_path(path); !valid) {
    return OpenFailure{OpenFailure::Kind::kPathRefused, valid.error()};
  }
  const platform::files::QueryStatus found = platform::files::query_file(path).status;
  // existed is taken before the file is created below, so a database this call creates reports
  // false.
  const bool existed = found == platform::files::QueryStatus::kOk;
  const std::string text = platform::files::path_to_utf8(path);
  // An embedded NUL would cut the name at c_str, and SQLite reads the name as UTF-8.
  if (text.find('\0') != std::string::npos || !unicode::is_valid_utf8(text)) {
    return OpenFailure{OpenFailure::Kind::kOpenFailed, {}};
  }
  // Creation is tried only for a clear not-found; other query errors leave the open to SQLite.
  if (found == platform::files::QueryStatus::kNotFound && !create_owner_only_unless_present(path)) {
    return OpenFailure{OpenFailure::Kind::kOpenFailed, {}};
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(text.c_str(), &raw, kOpenFlags, nullptr);
  // The handle is owned before rc is checked, since SQLite can hand back a connection even when
  // opening fails.
  DatabaseHandle handle(raw);
  if (rc != SQLITE_OK || raw == nullptr) return OpenFailure{OpenFailure::Kind::kOpenFailed, {}};
  if (sqlite3_busy_timeout(raw, static_cast<int>(busy_timeout.count())) != SQLITE_OK) {
    return OpenFailure{OpenFailure::Kind::kBusyTimeoutFailed, {}};
  }
  return OpenedDatabase{std::make_unique<Connection>(std::move(handle)), existed};
}

TakeoverStatus check_routing_takeover(Connection& db) {
  const StatementResult<bool> table = exists_query(db, kProxyConfigExistsSql);
  if (!table) return TakeoverStatus::kTableCheckFailed;
  if (!*table) return TakeoverStatus::kNotActive;
  const StatementResult<bool> column = exists_query(db, kLiveTakeoverColumnSql);
  if (!column) return TakeoverStatus::kColumnCheckFailed;
  const StatementResult<std::optional<bool>> flag = codex_routing_enabled(db, *column);
  if (!flag) return TakeoverStatus::kFlagQueryFailed;
  // A missing 'codex' row counts as not active.
  return flag->value_or(false) ? TakeoverStatus::kActive : TakeoverStatus::kNotActive;
}

Result<std::optional<std::string>, StatementFailure> select_current_provider_config(
    Connection& db, std::string_view provider_id) {
  CachedStatement stmt = db.prepare_cached(kSelectCurrentProviderSql);
  if (!stmt || !stmt.bind_text(1, provider_id)) return StatementFailure{};
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  if (rc != SQLITE_ROW || sqlite3_column_type(stmt.get(), 0) != SQLITE_TEXT) return StatementFailure{};
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
  const int size = sqlite3_column_bytes(stmt.get(), 0);
  // A null pointer with zero bytes is taken as empty text; a null with a size is a failure.
  if (data == nullptr && size != 0) return StatementFailure{};
  std::string text = data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(size));
  if (!unicode::is_valid_utf8(text)) return StatementFailure{};
  return std::optional<std::string>(std::move(text));
}

bool run_schema_batch(Connection& db) { return db.execute_batch(kSchemaSql); }

bool clear_current_codex_providers(Connection& db) { return execute_once(db, kClearCurrentSql); }

bool upsert_codex_provider(Connection& db, std::string_view provider_id, std::string_view settings_json,
                           std::string_view website_url) {
  CachedStatement stmt = db.prepare_cached(kUpsertProviderSql);
  if (!stmt || !stmt.bind_text(1, provider_id) || !stmt.bind_text(2, settings_json) ||
      !stmt.bind_text(3, website_url)) {
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE;
}

std::optional<Transaction> Transaction::begin(Connection& db) {
  // DEFERRED takes no lock until the first read or write inside the transaction.
  if (!db.execute_batch("BEGIN DEFERRED")) return std::nullopt;
  return Transaction(&db);
}

bool Transaction::commit() {
  if (db_ == nullptr) return false;
  if (db_->execute_batch("COMMIT")) {
    // Clearing db_ makes the destructor's rollback do nothing after a commit.
    db_ = nullptr;
    return true;
  }
  // A failed COMMIT rolls back and leaves the Transaction ended, so a second commit returns false.
  rollback();
  return false;
}

void Transaction::rollback() {
  if (db_ == nullptr) return;
  // A failed statement may already have ended the transaction on its own.
  if (db_->in_transaction()) db_->execute_batch("ROLLBACK");
  // Cleared even when the rollback statement fails, so rollback runs at most once.
  db_ = nullptr;
}

bool backup_database(Connection& db, const std::filesystem::path& destination) {
  const std::string text = platform::files::path_to_utf8(destination);
  if (text.find('\0') != std::string::npos || !unicode::is_valid_utf8(text)) return false;
  // An existing file at the destination is opened as it is, and the backup replaces its contents.
  if (!create_owner_only_unless_present(destination)) return false;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(text.c_str(), &raw, kOpenFlags, nullptr);
  DatabaseHandle target(raw);
  if (rc != SQLITE_OK || raw == nullptr) return false;
  std::unique_ptr<sqlite3_backup, BackupFinisher> backup(sqlite3_backup_init(raw, "main", db.raw(), "main"));
  if (backup == nullptr) return false;
  for (;;) {
    const int step = sqlite3_backup_step(backup.get(), kBackupPagesPerStep);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_OK) return false;  // busy, locked or broken: no retry
  }
  // release hands the pointer over so the deleter does not finish the backup a second time, and
  // finish's result decides success.
  return sqlite3_backup_finish(backup.release()) == SQLITE_OK;
}

}  // namespace qm::config_sync
