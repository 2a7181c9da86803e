// CC Switch's database statements against real SQLite files.
#include "config_sync/ccswitch_db/ccswitch_db.h"

#include <gtest/gtest.h>

#include "config_sync/paths/paths.h"
#include "test_support.h"

namespace qm::config_sync {
namespace {

namespace fs = std::filesystem;
using testing::Sql;
using testing::TempDir;
using testing::write_bytes;

// Each test gets a fresh temporary folder. open_ok turns an open failure into a test failure and
// returns an empty OpenedDatabase, so the caller's ASSERT on connection stops the test.
class CcSwitchDbTest : public ::testing::Test {
 protected:
  fs::path db_path() const { return temp_.path() / "cc-switch.db"; }

  // The default wait is kBusyTimeout; the lock-contention test passes 50 ms so its commit gives up
  // quickly.
  OpenedDatabase open_ok(std::chrono::milliseconds busy_timeout = kBusyTimeout) {
    auto opened = open_cc_switch_database(db_path(), busy_timeout);
    if (!opened) {
      ADD_FAILURE() << "open failed: " << static_cast<int>(opened.error().kind);
      return {};
    }
    return std::move(opened).value();
  }

  TempDir temp_;
};

// existed reports whether the file was there before opening: false on the first open, true on
// reopening after the first connection is released.
TEST_F(CcSwitchDbTest, OpenCreatesAMissingDatabase) {
  OpenedDatabase db = open_ok();
  ASSERT_TRUE(db.connection);
  EXPECT_FALSE(db.existed);
  EXPECT_TRUE(fs::exists(db_path()));
  db.connection.reset();
  EXPECT_TRUE(open_ok().existed);
}

// The database holds the API key: the files this program creates for it are its owner's only.
TEST_F(CcSwitchDbTest, CreatedDatabasesAreOwnerOnly) {
#if defined(_WIN32)
  GTEST_SKIP() << "POSIX file modes; Windows files take their folder's access list";
#endif
  // Masking with fs::perms::all compares only the permission bits, not set-id or sticky bits.
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  OpenedDatabase db = open_ok();
  ASSERT_TRUE(db.connection);
  ASSERT_TRUE(run_schema_batch(*db.connection));
  EXPECT_EQ(fs::status(db_path()).permissions() & fs::perms::all, owner_only);
  const fs::path copy = temp_.path() / "backup.db";
  // The backup is a new file made by this program, so it must come out owner-only too.
  ASSERT_TRUE(backup_database(*db.connection, copy));
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, owner_only);

  // A database that exists keeps its mode.
  db.connection.reset();
  // Group read is added by hand; reopening an existing file must not narrow it back to owner-only.
  fs::permissions(db_path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(open_ok().existed);
  EXPECT_EQ(fs::status(db_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(CcSwitchDbTest, OpenFailures) {
#if defined(_WIN32)
  GTEST_SKIP() << "makes a symbolic link and spells POSIX paths";
#endif
  // The link 'up' points back at the temporary folder, so a path through it reaches a real
  // location yet must still be refused for containing a link.
  fs::create_directory_symlink(temp_.path(), temp_.path() / "up");
  struct Case {
    fs::path path;
    OpenFailure::Kind kind;
    std::string_view text;
  };
  // Path refusals carry a message text, while the missing folder, the odd file name and the folder
  // itself fail in the open step with an empty path message.
  const Case cases[] = {
      {temp_.path() / "up" / "cc-switch.db", OpenFailure::Kind::kPathRefused, kLinkInPathText},
      {"cc-switch.db", OpenFailure::Kind::kPathRefused, kNotAbsoluteText},
      {temp_.path() / "missing-folder" / "cc-switch.db", OpenFailure::Kind::kOpenFailed, ""},
      {temp_.path() / "bad-\xFF.db", OpenFailure::Kind::kOpenFailed, ""},
      {temp_.path(), OpenFailure::Kind::kOpenFailed, ""},
  };
  for (const auto& c : cases) {
    auto opened = open_cc_switch_database(c.path);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().kind, c.kind) << c.path;
    EXPECT_EQ(opened.error().path_message, c.text) << c.path;
  }
}

TEST_F(CcSwitchDbTest, RoutingTakeover) {
  struct Case {
    const char* setup;
    TakeoverStatus expected;
  };
  const char* with_column =
      "CREATE TABLE proxy_config (app_type TEXT PRIMARY KEY, proxy_enabled INTEGER, live_takeover_active "
      "INTEGER);";
  const char* without_column = "CREATE TABLE proxy_config (app_type TEXT PRIMARY KEY, proxy_enabled);";
  // Only the 'codex' row counts, so a 'claude' row with both flags set is not active. With
  // live_takeover_active present, either flag nonzero is active, and a NULL proxy_enabled with a
  // NULL or zero takeover flag is a query failure. Without that column only proxy_enabled is read:
  // any nonzero integer, even -7, is active, and text, real, blob or NULL fail. A table lacking
  // proxy_enabled also fails.
  const std::vector<std::pair<std::string, TakeoverStatus>> cases = {
      {"CREATE TABLE other (x);", TakeoverStatus::kNotActive},
      {std::string(with_column), TakeoverStatus::kNotActive},
      {std::string(with_column) + "INSERT INTO proxy_config VALUES ('claude',1,1);",
       TakeoverStatus::kNotActive},
      {std::string(with_column) + "INSERT INTO proxy_config VALUES ('codex',0,0);",
       TakeoverStatus::kNotActive},
      {std::string(with_column) + "INSERT INTO proxy_config VALUES ('codex',1,0);", TakeoverStatus::kActive},
      {std::string(with_column) + "INSERT INTO proxy_config VALUES ('codex',0,1);", TakeoverStatus::kActive},
      {std::string(with_column) + "INSERT INTO proxy_config VALUES ('codex',NULL,1);",
       TakeoverStatus::kActive},
      {std::string(with_column) + "INSERT INTO proxy_config VALUES ('codex',NULL,NULL);",
       TakeoverStatus::kFlagQueryFailed},
      {std::string(with_column) + "INSERT INTO proxy_config VALUES ('codex',NULL,0);",
       TakeoverStatus::kFlagQueryFailed},
      {std::string(without_column) + "INSERT INTO proxy_config VALUES ('codex',1);", TakeoverStatus::kActive},
      {std::string(without_column) + "INSERT INTO proxy_config VALUES ('codex',-7);",
       TakeoverStatus::kActive},
      {std::string(without_column) + "INSERT INTO proxy_config VALUES ('codex',0);",
       TakeoverStatus::kNotActive},
      {std::string(without_column) + "INSERT INTO proxy_config VALUES ('codex','true');",
       TakeoverStatus::kFlagQueryFailed},
      {std::string(without_column) + "INSERT INTO proxy_config VALUES ('codex',1.0);",
       TakeoverStatus::kFlagQueryFailed},
      {std::string(without_column) + "INSERT INTO proxy_config VALUES ('codex',x'01');",
       TakeoverStatus::kFlagQueryFailed},
      {std::string(without_column) + "INSERT INTO proxy_config VALUES ('codex',NULL);",
       TakeoverStatus::kFlagQueryFailed},
      {"CREATE TABLE proxy_config (app_type TEXT, enabled INTEGER); INSERT INTO proxy_config VALUES "
       "('codex',1);",
       TakeoverStatus::kFlagQueryFailed},
  };
  for (const auto& [setup, expected] : cases) {
    // Each case starts from a new file. The previous case's database is removed and the setup SQL
    // runs through a separate connection before open.
    fs::remove(db_path());
    Sql(db_path()).exec(setup);
    OpenedDatabase db = open_ok();
    ASSERT_TRUE(db.connection);
    EXPECT_EQ(check_routing_takeover(*db.connection), expected) << setup;
  }
}

// A file of 4096 'x' bytes still opens with existed true, but the first statement that reads it
// fails, giving kTableCheckFailed rather than an open failure.
TEST_F(CcSwitchDbTest, NotADatabaseFailsTheTableCheck) {
  write_bytes(db_path(), std::string(4096, 'x'));
  OpenedDatabase db = open_ok();
  ASSERT_TRUE(db.connection);
  EXPECT_TRUE(db.existed);
  EXPECT_EQ(check_routing_takeover(*db.connection), TakeoverStatus::kTableCheckFailed);
}

TEST_F(CcSwitchDbTest, SelectCurrentProviderConfig) {
  const char* loose = "CREATE TABLE providers (id TEXT, app_type TEXT, settings_config, is_current INTEGER);";
  struct Case {
    std::string setup;
    std::optional<std::optional<std::string>> expected;  // outer none: failure
  };
  using Opt = std::optional<std::string>;
  // A missing providers table is a failure. No current row, a row for another app type or one with
  // is_current 0 gives success with an empty inner value. Only a text settings_config is returned,
  // the empty text included; NULL, integer, blob and the text cast from a blob fail.
  const std::vector<Case> cases = {
      {"CREATE TABLE other (x);", std::nullopt},
      {std::string(loose), Opt()},
      {std::string(loose) + "INSERT INTO providers VALUES ('quillmote-api-codex','codex','{}',0);", Opt()},
      {std::string(loose) + "INSERT INTO providers VALUES ('quillmote-api-codex','claude','{}',1);", Opt()},
      {std::string(loose) + "INSERT INTO providers VALUES ('quillmote-api-codex','codex','{\"a\":1}',1);",
       Opt("{\"a\":1}")},
      {std::string(loose) + "INSERT INTO providers VALUES ('quillmote-api-codex','codex','',1);", Opt("")},
      {std::string(loose) + "INSERT INTO providers VALUES ('quillmote-api-codex','codex',NULL,1);",
       std::nullopt},
      {std::string(loose) + "INSERT INTO providers VALUES ('quillmote-api-codex','codex',7,1);",
       std::nullopt},
      {std::string(loose) + "INSERT INTO providers VALUES ('quillmote-api-codex','codex',x'7b7d',1);",
       std::nullopt},
      {std::string(loose) +
           "INSERT INTO providers VALUES ('quillmote-api-codex','codex',CAST(x'ff' AS TEXT),1);",
       std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove(db_path());
    Sql(db_path()).exec(c.setup);
    OpenedDatabase db = open_ok();
    ASSERT_TRUE(db.connection);
    auto result = select_current_provider_config(*db.connection, "quillmote-api-codex");
    // Success must match whether the case has an outer value; only then is the inner optional
    // compared.
    ASSERT_EQ(result.ok(), c.expected.has_value()) << c.setup;
    if (result.ok()) {
      EXPECT_EQ(result.value(), *c.expected) << c.setup;
    }
  }
}

TEST_F(CcSwitchDbTest, SchemaClearAndUpsert) {
  {
    // Rows are written before the program's connection opens, including an older own row whose
    // is_current is the text '0' and whose meta holds a value.
    Sql sql(db_path());
    sql.exec(std::string(kSchemaSql));
    sql.exec(
        "INSERT INTO providers (id,app_type,name,settings_config,category,is_current,meta) VALUES "
        "('official','codex','OpenAI','{}','official',1,'{}'),"
        "('other','codex','Other','{}','custom',0,'{}'),"
        "('claude-main','claude','Claude','{}','official',1,'{}'),"
        "('quillmote-api-codex','codex','Old','{\"old\":1}','cc-own','0','{\"k\":\"v\"}');");
  }
  OpenedDatabase db = open_ok();
  ASSERT_TRUE(db.connection);
  Connection& c = *db.connection;
  // The schema batch runs over tables kSchemaSql already made and keeps their rows.
  ASSERT_TRUE(run_schema_batch(c));
  // Clearing drops is_current only on 'codex' rows; the 'claude' row stays current in the expected
  // output.
  ASSERT_TRUE(clear_current_codex_providers(c));
  ASSERT_TRUE(upsert_codex_provider(c, "quillmote-api-codex", "{\"first\":1}", "https://api.example"));
  // The second upsert with the same id updates the row in place. settings_config ends as the
  // second value, name is replaced, is_current becomes 1 and website_url is set, while the old
  // row's category 'cc-own' and meta are kept.
  ASSERT_TRUE(upsert_codex_provider(c, "quillmote-api-codex", "{\"second\":2}", "https://api.example"));
  db.connection.reset();

  Sql sql(db_path());
  // Rows come back as '|'-joined columns, with NULL spelled out for the website_url of rows that
  // were never upserted.
  EXPECT_EQ(
      sql.rows("SELECT id,app_type,name,settings_config,website_url,category,is_current,meta FROM "
               "providers ORDER BY app_type,id"),
      (std::vector<std::string>{
          "claude-main|claude|Claude|{}|NULL|official|1|{}",
          "official|codex|OpenAI|{}|NULL|official|0|{}",
          "other|codex|Other|{}|NULL|custom|0|{}",
          "quillmote-api-codex|codex|Quillmote|{\"second\":2}|https://api.example|cc-own|1|{\"k\":\"v\"}",
      }));
}

TEST_F(CcSwitchDbTest, UpsertInsertsTheRowOnAFreshSchema) {
  OpenedDatabase db = open_ok();
  ASSERT_TRUE(run_schema_batch(*db.connection));
  ASSERT_TRUE(run_schema_batch(*db.connection));  // tables that exist are left alone
  ASSERT_TRUE(clear_current_codex_providers(*db.connection));
  // The settings text holds SQL quoting and comment marks. It is stored verbatim, and afterwards
  // the table list still holds only providers and settings.
  ASSERT_TRUE(upsert_codex_provider(*db.connection, "quillmote-api-codex", "{\"a\":\"'; DROP TABLE x; --\"}",
                                    "https://h"));
  db.connection.reset();
  Sql sql(db_path());
  EXPECT_EQ(sql.rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
            (std::vector<std::string>{"providers", "settings"}));
  // A freshly inserted row gets category 'custom', meta '{}', in_failover_queue 0 and is_current
  // 1.
  EXPECT_EQ(
      sql.rows("SELECT id,name,settings_config,category,is_current,meta,in_failover_queue FROM providers"),
      (std::vector<std::string>{
          "quillmote-api-codex|Quillmote|{\"a\":\"'; DROP TABLE x; --\"}|custom|1|{}|0"}));
}

// Both writes fail without a providers table. The upsert still fails once another connection
// creates a bare two-column providers table, since the columns it writes are absent.
TEST_F(CcSwitchDbTest, WritesFailWithoutTheirTable) {
  OpenedDatabase db = open_ok();
  EXPECT_FALSE(clear_current_codex_providers(*db.connection));
  EXPECT_FALSE(upsert_codex_provider(*db.connection, "quillmote-api-codex", "{}", "https://h"));
  Sql(db_path()).exec("CREATE TABLE providers (id TEXT, app_type TEXT);");
  EXPECT_FALSE(upsert_codex_provider(*db.connection, "quillmote-api-codex", "{}", "https://h"));
}

// prepare_cached keys on the SQL text, so three prepares of one text leave one entry. Twenty
// distinct texts then hold the cache at kStatementCacheCapacity rather than growing it. A text
// that does not compile yields an empty result.
TEST_F(CcSwitchDbTest, StatementCacheHoldsSixteen) {
  OpenedDatabase db = open_ok();
  Connection& c = *db.connection;
  for (int round = 0; round < 3; ++round) {
    auto stmt = c.prepare_cached("SELECT 1");
    ASSERT_TRUE(stmt);
  }
  EXPECT_EQ(c.cache().size(), 1u);
  for (int i = 0; i < 20; ++i) {
    auto stmt = c.prepare_cached("SELECT " + std::to_string(i));
    ASSERT_TRUE(stmt);
  }
  EXPECT_EQ(c.cache().size(), kStatementCacheCapacity);
  EXPECT_FALSE(c.prepare_cached("SELECT FROM nothing at all"));
}

// Leaving scope without commit rolls back: the first upsert is gone and in_transaction is false
// afterwards. Only the committed second write survives.
TEST_F(CcSwitchDbTest, TransactionRollsBackWhenLeftOpen) {
  OpenedDatabase db = open_ok();
  Connection& c = *db.connection;
  ASSERT_TRUE(run_schema_batch(c));
  {
    auto transaction = Transaction::begin(c);
    ASSERT_TRUE(transaction);
    EXPECT_TRUE(c.in_transaction());
    ASSERT_TRUE(upsert_codex_provider(c, "quillmote-api-codex", "{}", "https://h"));
  }
  EXPECT_FALSE(c.in_transaction());
  {
    auto transaction = Transaction::begin(c);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(upsert_codex_provider(c, "quillmote-api-codex", "{\"kept\":1}", "https://h"));
    ASSERT_TRUE(transaction->commit());
  }
  db.connection.reset();
  EXPECT_EQ(Sql(db_path()).rows("SELECT settings_config FROM providers"),
            (std::vector<std::string>{"{\"kept\":1}"}));
}

// A second connection holds an open read transaction, so with a 50 ms busy timeout the commit
// fails. The failed commit still ends the transaction and writes nothing, as the count of 0 shows.
TEST_F(CcSwitchDbTest, CommitFailsWhileAnotherConnectionReads) {
  OpenedDatabase db = open_ok(std::chrono::milliseconds(50));
  ASSERT_TRUE(db.connection);
  Connection& c = *db.connection;
  ASSERT_TRUE(run_schema_batch(c));
  Sql reader(db_path());
  reader.exec("BEGIN; SELECT count(*) FROM providers;");
  auto transaction = Transaction::begin(c);
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(upsert_codex_provider(c, "quillmote-api-codex", "{}", "https://h"));
  EXPECT_FALSE(transaction->commit());
  EXPECT_FALSE(c.in_transaction());
  reader.exec("COMMIT;");
  EXPECT_EQ(Sql(db_path()).rows("SELECT count(*) FROM providers"), (std::vector<std::string>{"0"}));
}

// Backup writes a full copy into a folder that already exists; a destination whose folder is
// missing makes it fail rather than create the folder.
TEST_F(CcSwitchDbTest, BackupCopiesTheDatabase) {
  Sql(db_path()).exec("CREATE TABLE t (x); INSERT INTO t VALUES (1),(2);");
  OpenedDatabase db = open_ok();
  const fs::path copy = temp_.path() / "backup" / "cc-switch.db";
  fs::create_directories(copy.parent_path());
  ASSERT_TRUE(backup_database(*db.connection, copy));
  EXPECT_EQ(Sql(copy).rows("SELECT x FROM t ORDER BY x"), (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(backup_database(*db.connection, temp_.path() / "no-such-folder" / "cc-switch.db"));
}

}  // namespace
}  // namespace qm::config_sync
