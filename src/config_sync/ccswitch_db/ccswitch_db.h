#pragma once
// CC Switch's database as the configuration sync uses it: how it is opened and every statement
// run on it. The operations report failures as plain outcomes; the transaction gives the texts.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "config_sync/ccswitch_db/connection.h"

namespace qm::config_sync {

// Read-write, create, URI file names, no mutex.
inline constexpr int kOpenFlags = 0x8046;
inline constexpr std::chrono::milliseconds kBusyTimeout{3000};

inline constexpr std::string_view kSchemaSql =
    "CREATE TABLE IF NOT EXISTS providers (\n"
    "id TEXT NOT NULL, app_type TEXT NOT NULL, name TEXT NOT NULL, settings_config TEXT NOT NULL,\n"
    "website_url TEXT, category TEXT, created_at INTEGER, sort_index INTEGER, notes TEXT, icon TEXT,\n"
    "icon_color TEXT, meta TEXT NOT NULL DEFAULT '{}', is_current BOOLEAN NOT NULL DEFAULT 0,\n"
    "in_failover_queue BOOLEAN NOT NULL DEFAULT 0, PRIMARY KEY(id,app_type));\n"
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT);";

inline constexpr std::string_view kProxyConfigExistsSql =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='proxy_config')";
inline constexpr std::string_view kLiveTakeoverColumnSql =
    "SELECT EXISTS(SELECT 1 FROM pragma_table_info('proxy_config') WHERE name='live_takeover_active')";
inline constexpr std::string_view kRoutingWithTakeoverSql =
    "SELECT (proxy_enabled OR live_takeover_active) FROM proxy_config WHERE app_type='codex'";
inline constexpr std::string_view kRoutingSql =
    "SELECT proxy_enabled FROM proxy_config WHERE app_type='codex'";
inline constexpr std::string_view kSelectCurrentProviderSql =
    "SELECT settings_config FROM providers WHERE id=?1 AND app_type='codex' AND is_current=1";
inline constexpr std::string_view kClearCurrentSql =
    "UPDATE providers SET is_current=0 WHERE app_type='codex'";
inline constexpr std::string_view kUpsertProviderSql =
    "INSERT INTO providers (id,app_type,name,settings_config,website_url,category,is_current,meta)\n"
    "        VALUES (?1,'codex','Quillmote',?2,?3,'custom',1,'{}')\n"
    "        ON CONFLICT(id,app_type) DO UPDATE SET name=excluded.name, "
    "settings_config=excluded.settings_config,\n"
    "        website_url=excluded.website_url, is_current=1";

// A statement's result, or a failure that carries no text.
template <typename T>
class DbResult {
 public:
  DbResult(T value) : value_(std::move(value)) {}
  static DbResult failure() { return DbResult(); }
  bool ok() const { return value_.has_value(); }
  const T& value() const { return *value_; }

 private:
  DbResult() = default;
  std::optional<T> value_;
};

struct OpenedDatabase {
  std::unique_ptr<Connection> connection;
  bool existed = false;  // something was at the path before the opening
};

struct OpenFailure {
  enum class Kind { kPathRefused, kOpenFailed, kBusyTimeoutFailed };
  Kind kind;
  std::string path_message;  // the path check's own text, for kPathRefused
};

std::variant<OpenedDatabase, OpenFailure> open_cc_switch_database(
    const std::filesystem::path& path, std::chrono::milliseconds busy_timeout = kBusyTimeout);

enum class TakeoverStatus { kNotActive, kActive, kTableCheckFailed, kColumnCheckFailed, kFlagQueryFailed };

TakeoverStatus check_routing_takeover(Connection& db);
DbResult<bool> proxy_config_exists(Connection& db);
DbResult<bool> has_live_takeover_column(Connection& db);
// The flag of the first 'codex' row; none when there is no row. NULL or a non-integer fails.
DbResult<std::optional<bool>> codex_routing_enabled(Connection& db, bool has_live_takeover_column);

// The stored settings of the current Codex row of that id; none when there is no such row.
DbResult<std::optional<std::string>> select_current_provider_config(Connection& db,
                                                                    std::string_view provider_id);

bool run_schema_batch(Connection& db);
bool clear_current_codex_providers(Connection& db);
bool upsert_codex_provider(Connection& db, std::string_view provider_id, std::string_view settings_json,
                           std::string_view website_url);

// "BEGIN DEFERRED" ... "COMMIT"; rolled back when left open.
class Transaction {
 public:
  static std::optional<Transaction> begin(Connection& db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() { rollback(); }

  // Runs "COMMIT"; when it fails, rolls back if the transaction is still open.
  bool commit();
  // Rolls back when the transaction is still open.
  void rollback();

 private:
  explicit Transaction(Connection* db) : db_(db) {}
  Connection* db_;
};

// Online copy of the connection's main database into a new database at `destination`, 100 pages
// a step; busy, locked or any other failure ends it at once.
bool backup_database(Connection& db, const std::filesystem::path& destination);

}  // namespace qm::config_sync
