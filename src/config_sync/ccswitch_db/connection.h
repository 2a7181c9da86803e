#pragma once
// One SQLite connection with owned handles and a small cache of prepared statements keyed by
// their SQL text.
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace qm::config_sync {

struct SqliteCloser {
  void operator()(sqlite3* db) const;
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const;
};
using DatabaseHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

inline constexpr std::size_t kStatementCacheCapacity = 16;

// Prepared statements not in use, most recently used first; the least recently used one is
// finalized when a seventeenth is put back.
class StatementCache {
 public:
  StatementHandle take(std::string_view sql);
  void put(std::string sql, StatementHandle stmt);
  std::size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  std::list<std::pair<std::string, StatementHandle>> entries_;
};

class Connection;

// A statement lent out by the cache; reset, cleared of its bindings and returned on destruction.
class CachedStatement {
 public:
  CachedStatement() = default;
  CachedStatement(Connection* owner, std::string sql, StatementHandle stmt)
      : owner_(owner), sql_(std::move(sql)), stmt_(std::move(stmt)) {}
  CachedStatement(CachedStatement&&) noexcept = default;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_.get(); }
  // Binds text (copied) to the 1-based parameter.
  bool bind_text(int index, std::string_view text);

 private:
  Connection* owner_ = nullptr;
  std::string sql_;
  StatementHandle stmt_;
};

class Connection {
 public:
  explicit Connection(DatabaseHandle db) : db_(std::move(db)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Cached statements are finalized before the connection closes.
  ~Connection() { cache_.clear(); }

  sqlite3* raw() const { return db_.get(); }

  // A statement from the cache, prepared on first use; empty when preparing fails.
  CachedStatement prepare_cached(std::string_view sql);
  // Runs every statement of `sql` in order, uncached; false at the first failure.
  bool execute_batch(std::string_view sql);
  // True while a transaction is open on the connection.
  bool in_transaction() const;

  const StatementCache& cache() const { return cache_; }

 private:
  friend class CachedStatement;
  DatabaseHandle db_;
  StatementCache cache_;
};

}  // namespace qm::config_sync
