// The CC Switch database rows the configuration sync reads: the routing takeover flags and the
// stored settings of the program's current provider row, in a real SQLite database built from the
// input. The takeover check agrees with the flags whenever they are plain integers; the stored
// settings come back byte for byte when they are valid UTF-8 text and are refused otherwise; an
// accepted settings value reads back equal from its own text.
//
// Input: a shape byte, then rows. A value is a type byte (null, integer, real, text, blob) and,
// except for null, a field that ends at the byte 0x1E; the last row's last field runs to the end.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unicode.h"
#include "config_sync/ccswitch_db/ccswitch_db.h"
#include "config_sync/json/json_text.h"
#include "config_sync/sync/sync.h"
#include "config_sync/sync/sync_detail.h"
#include "fuzz/fuzz_check.h"

namespace {

using qm::fuzz::require;
namespace ccswitch = qm::config_sync;

class InputReader {
 public:
  explicit InputReader(std::string_view data) : rest_(data) {}
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::string_view field() {
    const std::size_t end = rest_.find('\x1e');
    const std::string_view out = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return out;
  }

 private:
  std::string_view rest_;
};

struct Value {
  enum class Type { kNull, kInteger, kReal, kText, kBlob } type = Type::kNull;
  std::string bytes;

  static Value read(InputReader& in) {
    Value v;
    v.type = static_cast<Type>(in.byte() % 5);
    if (v.type != Type::kNull) v.bytes = std::string(in.field());
    return v;
  }
  static Value text(std::string_view t) { return Value{Type::kText, std::string(t)}; }
  static Value integer(std::int64_t i) { return Value{Type::kInteger, std::to_string(i)}; }

  std::int64_t as_integer() const { return std::strtoll(bytes.c_str(), nullptr, 10); }

  bool bind(sqlite3_stmt* stmt, int index) const {
    switch (type) {
      case Type::kNull:
        return sqlite3_bind_null(stmt, index) == SQLITE_OK;
      case Type::kInteger:
        return sqlite3_bind_int64(stmt, index, as_integer()) == SQLITE_OK;
      case Type::kReal:
        return sqlite3_bind_double(stmt, index, std::strtod(bytes.c_str(), nullptr)) == SQLITE_OK;
      case Type::kText:
        return sqlite3_bind_text(stmt, index, bytes.data(), static_cast<int>(bytes.size()),
                                 SQLITE_TRANSIENT) == SQLITE_OK;
      case Type::kBlob:
        return sqlite3_bind_blob(stmt, index, bytes.data(), static_cast<int>(bytes.size()),
                                 SQLITE_TRANSIENT) == SQLITE_OK;
    }
    return false;
  }
};

// Runs one statement with bound values; true when it changed a row.
bool insert(sqlite3* db, const std::string& sql, const std::vector<Value>& values) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return false;
  bool bound = true;
  for (std::size_t i = 0; i < values.size(); ++i)
    bound = bound && values[i].bind(stmt, static_cast<int>(i + 1));
  const bool done = bound && sqlite3_step(stmt) == SQLITE_DONE;
  sqlite3_finalize(stmt);
  return done && sqlite3_changes(db) == 1;
}

struct Shape {
  bool proxy_table, takeover_column, proxy_column_missing, untyped_proxy_columns, damaged_providers;
};

// The expected takeover status when the input makes it plain: the table is missing, there is no
// Codex row, or the first Codex row's flags are integers.
std::optional<ccswitch::TakeoverStatus> expected_takeover(const Shape& shape,
                                                          const std::vector<Value>& first_codex,
                                                          bool codex_row_seen) {
  using Status = ccswitch::TakeoverStatus;
  if (!shape.proxy_table) return Status::kNotActive;
  if (shape.proxy_column_missing) return Status::kFlagQueryFailed;
  if (!codex_row_seen) return Status::kNotActive;
  bool active = false;
  const std::size_t flags = shape.takeover_column ? 2 : 1;
  for (std::size_t i = 0; i < flags; ++i) {
    if (first_codex[i].type != Value::Type::kInteger) return std::nullopt;
    active = active || first_codex[i].as_integer() != 0;
  }
  return active ? Status::kActive : Status::kNotActive;
}

void build_proxy_table(sqlite3* raw, const Shape& shape, InputReader& in,
                       std::optional<ccswitch::TakeoverStatus>& expected) {
  std::vector<Value> first_codex;
  bool codex_row_seen = false;
  if (shape.proxy_table) {
    const std::string type = shape.untyped_proxy_columns ? "" : " INTEGER";
    std::string sql = "CREATE TABLE proxy_config (app_type TEXT";
    if (!shape.proxy_column_missing) sql += ", proxy_enabled" + type;
    if (shape.takeover_column) sql += ", live_takeover_active" + type;
    sql += ")";
    require(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK,
            "cannot create proxy_config");
    const int rows = in.byte() % 4;
    for (int r = 0; r < rows; ++r) {
      const bool codex = in.byte() % 2 == 0;
      std::vector<Value> values{codex ? Value::text("codex") : Value::text("claude")};
      std::vector<Value> flags;
      if (!shape.proxy_column_missing) flags.push_back(Value::read(in));
      if (shape.takeover_column) flags.push_back(Value::read(in));
      values.insert(values.end(), flags.begin(), flags.end());
      std::string insert_sql = "INSERT INTO proxy_config VALUES (?";
      for (std::size_t i = 1; i < values.size(); ++i) insert_sql += ",?";
      insert_sql += ")";
      require(insert(raw, insert_sql, values), "cannot insert a proxy_config row");
      if (codex && !codex_row_seen) {
        codex_row_seen = true;
        first_codex = flags;
      }
    }
  }
  expected = expected_takeover(shape, first_codex, codex_row_seen);
}

// The settings_config of the program's current row as the input stored it, when it is plain.
struct ProviderExpectation {
  bool known = true;
  std::optional<Value> stored;
};

ProviderExpectation build_providers(sqlite3* raw, const Shape& shape, InputReader& in) {
  ProviderExpectation expectation;
  if (shape.damaged_providers) {
    require(sqlite3_exec(raw, "CREATE TABLE providers (id TEXT, app_type TEXT)", nullptr, nullptr, nullptr) ==
                SQLITE_OK,
            "cannot create a damaged providers table");
    expectation.known = false;
    return expectation;
  }
  require(
      sqlite3_exec(raw, std::string(ccswitch::kSchemaSql).c_str(), nullptr, nullptr, nullptr) == SQLITE_OK,
      "cannot create the schema");
  const int rows = in.byte() % 4;
  const std::string id(qm::config_sync::kProviderId);
  for (int r = 0; r < rows; ++r) {
    const int kind = in.byte() % 4;
    std::vector<Value> values;
    if (kind == 3) {
      expectation.known = false;  // arbitrary key values may or may not name the program's row
      values = {Value::read(in), Value::read(in), Value::read(in)};
    } else {
      values = {Value::text(kind == 2 ? "other-provider" : id), Value::text("codex"),
                Value::integer(kind == 0)};
    }
    values.push_back(Value::read(in));
    const bool inserted = insert(
        raw, "INSERT INTO providers (id, app_type, is_current, name, settings_config) VALUES (?,?,?,'n',?)",
        values);
    if (inserted && kind == 0 && !expectation.stored) expectation.stored = values.back();
  }
  return expectation;
}

void check_stored_settings(const std::string& text) {
  const auto value = qm::config_sync::detail::parse_stored_settings_config(text);
  if (!value) return;
  const auto again = qm::config_sync::parse_json_text(qm::config_sync::to_compact_json(*value));
  require(again && qm::config_sync::json_values_equal(*again, *value), "stored settings changed on the way");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader in(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::uint8_t bits = in.byte();
  const Shape shape{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0};

  sqlite3* raw = nullptr;
  require(sqlite3_open_v2(":memory:", &raw, ccswitch::kOpenFlags, nullptr) == SQLITE_OK,
          "cannot open a database");
  ccswitch::Connection db{ccswitch::DatabaseHandle(raw)};

  std::optional<ccswitch::TakeoverStatus> expected_status;
  build_proxy_table(raw, shape, in, expected_status);
  const ProviderExpectation expected_row = build_providers(raw, shape, in);

  const ccswitch::TakeoverStatus status = ccswitch::check_routing_takeover(db);
  if (expected_status) require(status == *expected_status, "takeover status differs from the flags");

  const auto stored = ccswitch::select_current_provider_config(db, qm::config_sync::kProviderId);
  if (stored.ok() && stored.value()) {
    require(qm::unicode::is_valid_utf8(*stored.value()), "stored settings handed on are not valid UTF-8");
    check_stored_settings(*stored.value());
  }
  if (!expected_row.known) return 0;
  if (!expected_row.stored) {
    require(stored.ok() && !stored.value(), "found a row that is not the program's current one");
    return 0;
  }
  const Value& value = *expected_row.stored;
  if (value.type == Value::Type::kBlob) {
    require(!stored.ok(), "stored settings that are no text were handed on");
  } else if (value.type == Value::Type::kText) {
    const bool valid = qm::unicode::is_valid_utf8(value.bytes);
    require(stored.ok() == valid, "stored text refused or taken against its UTF-8 validity");
    if (valid) require(*stored.value() == value.bytes, "stored settings not handed on byte for byte");
  }
  return 0;
}
