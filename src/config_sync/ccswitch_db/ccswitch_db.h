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

#include "common/result.h"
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

// A statement that failed or read a value of the wrong type; SQLite's own error is not kept.
struct StatementFailure {};

struct OpenedDatabase {
  std::unique_ptr<Connection> connection;
  bool existed = false;  // something was at the path before the opening
};

struct OpenFailure {
  enum class Kind { kPathRefused, kOpenFailed, kBusyTimeoutFailed };
  Kind kind;
  std::string path_message;  // the path check's own text, for kPathRefused
};

Result<OpenedDatabase, OpenFailure> open_cc_switch_database(
    const std::filesystem::path& path, std::chrono::milliseconds busy_timeout = kBusyTimeout);

enum class TakeoverStatus { kNotActive, kActive, kTableCheckFailed, kColumnCheckFailed, kFlagQueryFailed };

// Whether CC Switch routes Codex through its own proxy: the proxy_config table's 'codex' row,
// its proxy flag or (where the column exists) its live takeover flag.
TakeoverStatus check_routing_takeover(Connection& db);

// The stored settings of the current Codex row of that id; none when there is no such row.
// Fails on a value that is not valid UTF-8 text.
Result<std::optional<std::string>, StatementFailure> select_current_provider_config(
    Connection& db, std::string_view provider_id);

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
