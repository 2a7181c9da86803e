/*
 * Wraps one SQLite connection and lends out prepared statements from a small cache keyed by SQL
 * text. prepare_cached takes a matching statement out of the cache or prepares a new one. The
 * returned CachedStatement resets the statement, clears its bindings and puts it back when
 * destroyed, so no statement is lent to two users at once. execute_batch prepares and steps each
 * statement itself and never touches the cache.
 */
#include "config_sync/ccswitch_db/connection.h"

#include <sqlite3.h>

namespace qm::config_sync {

void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

void StatementFinalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

// The entry is removed rather than shared, so two live borrowers never hold the same statement;
// nullptr tells the caller to prepare afresh.
StatementHandle StatementCache::take(std::string_view sql) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == sql) {
      StatementHandle stmt = std::move(it->second);
      entries_.erase(it);
      return stmt;
    }
  }
  return nullptr;
}

void StatementCache::put(std::string sql, StatementHandle stmt) {
  // The front holds the most recently returned statement; popping the back finalizes the least
  // recently used handle once there are more than 16.
  entries_.emplace_front(std::move(sql), std::move(stmt));
  while (entries_.size() > kStatementCacheCapacity) entries_.pop_back();
}

CachedStatement::~CachedStatement() {
  // A default-constructed or moved-from object owns nothing to return.
  if (stmt_ == nullptr || owner_ == nullptr) return;
  // The next borrower gets an unstarted statement with no leftover bindings.
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  owner_->cache_.put(std::move(sql_), std::move(stmt_));
}

bool CachedStatement::bind_text(int index, std::string_view text) {
  return sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) ==
         SQLITE_OK;
}

CachedStatement Connection::prepare_cached(std::string_view sql) {
  StatementHandle stmt = cache_.take(sql);
  if (stmt == nullptr) {
    sqlite3_stmt* raw_stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw_stmt, &tail) !=
            SQLITE_OK ||
        raw_stmt == nullptr) {
      sqlite3_finalize(raw_stmt);
      return {};
    }
    stmt.reset(raw_stmt);
  }
  return CachedStatement(this, std::string(sql), std::move(stmt));
}

bool Connection::execute_batch(std::string_view sql) {
  const char* next = sql.data();
  const char* end = sql.data() + sql.size();
  while (next < end) {
    sqlite3_stmt* raw_stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_.get(), next, static_cast<int>(end - next), &raw_stmt, &tail) != SQLITE_OK) {
      sqlite3_finalize(raw_stmt);
      return false;
    }
    StatementHandle stmt(raw_stmt);
    // The loop advances past the prepared text before the null check, so trailing blanks or
    // comments end the loop instead of being prepared again.
    next = tail;
    if (stmt == nullptr) continue;  // only white space or comments were left
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return false;
  }
  return true;
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

}  // namespace qm::config_sync
