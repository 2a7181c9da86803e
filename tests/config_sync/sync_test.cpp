// The configuration sync transaction on a real temporary home and real SQLite databases.
#include "config_sync/sync/sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "config_sync/codex/codex_config.h"
#include "config_sync/codex/codex_config_detail.h"
#include "config_sync/json/json_text.h"
#include "config_sync/sync/sync_detail.h"
#include "policy/policy_validation.h"
#include "settings/api_key.h"
#include "test_support.h"

namespace qm::config_sync {
namespace {

namespace fs = std::filesystem;
using detail::apply_codex_provider;
using detail::apply_model_catalog;
using detail::backup_folder_name;
using detail::parse_stored_settings_config;
using detail::serialize_sync_state;
using detail::SyncTarget;
using detail::targets_changed;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::list_names;
using ::testing::Not;
using testing::read_bytes;
using testing::Sql;
using testing::TempDir;
using testing::write_bytes;

// Two keys with different fingerprints, so switching from one to the other makes a run differ from
// the one before.
constexpr std::string_view kKey = "sk-test-0123456789abcdef";
constexpr std::string_view kOtherKey = "sk-other-9876543210zyxw";

// A policy the run applies. Its default_model names a catalog slug; changing it to an unknown
// model makes the run stop applying the catalog (see APolicyArrivesAndLaterStopsApplying).
policy::Policy valid_policy() {
  policy::Policy p;
  p.schema = 1;
  p.service_url = policy::builtin_service_root_url();
  p.codex_base_url = policy::builtin_service_base_url();
  p.default_model = "gpt-5.1-codex";
  // context_window is an integer and temperature a float, so the stored copy can be checked for
  // keeping number kinds.
  p.catalog = nlohmann::json::parse(
      R"({"models":[{"slug":"gpt-5.1-codex","display_name":"GPT 5.1 \u4e2d","context_window":272000,
          "temperature":1.0},{"slug":"gpt-5-mini"}],"version":2})");
  p.revision = std::string(64, 'a');
  return p;
}

// Everything of a database that a run could change, as text.
std::vector<std::string> dump_database(const fs::path& path) {
  Sql sql(path);
  // Schema entries come first, then each table's rows ordered by the first column, so two dumps
  // compare whole databases regardless of storage order.
  std::vector<std::string> out = sql.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
  for (const std::string& table :
       sql.rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
    for (const std::string& row : sql.rows("SELECT * FROM \"" + table + "\" ORDER BY 1")) {
      out.push_back(table + ": " + row);
    }
  }
  return out;
}

// A database shaped like CC Switch's own: other Codex providers (one current), a Claude provider,
// settings, and proxy_config with or without live_takeover_active.
void make_cc_switch_database(const fs::path& path, bool takeover_column, const std::string& codex_flags) {
  // codex_flags is pasted in as SQL values. It fills proxy_enabled and live_takeover_active, or
  // proxy_enabled alone when the takeover column is absent; an empty text adds no codex row.
  Sql sql(path);
  sql.exec(std::string(kSchemaSql));
  sql.exec(
      "INSERT INTO providers (id,app_type,name,settings_config,website_url,category,created_at,sort_index,"
      "is_current,meta) VALUES "
      "('codex-official','codex','OpenAI "
      "Official','{\"auth\":{}}','https://openai.com','official',1,0,1,'{}'),"
      "('codex-relay','codex','Relay','{\"config\":\"x\"}',NULL,'custom',2,1,0,'{\"a\":1}'),"
      "('claude-main','claude','Claude','{}',NULL,'official',3,0,1,'{}');"
      "INSERT INTO settings VALUES ('theme','dark'),('language','zh');");
  if (takeover_column) {
    sql.exec(
        "CREATE TABLE proxy_config (app_type TEXT PRIMARY KEY, proxy_enabled INTEGER NOT NULL DEFAULT 0, "
        "listen_port INTEGER, live_takeover_active INTEGER);");
  } else {
    // Without the takeover column, proxy_enabled has no declared type, so a case can store a text
    // flag in it.
    sql.exec("CREATE TABLE proxy_config (app_type TEXT PRIMARY KEY, proxy_enabled, listen_port INTEGER);");
  }
  // A row of another app_type with its proxy on; the runs in
  // AnotherCurrentCodexProviderIsSwitchedOff go ahead despite it.
  sql.exec("INSERT INTO proxy_config (app_type, proxy_enabled) VALUES ('claude', 1);");
  if (!codex_flags.empty()) {
    sql.exec(
        takeover_column
            ? "INSERT INTO proxy_config (app_type, proxy_enabled, live_takeover_active) VALUES ('codex'," +
                  codex_flags + ");"
            : "INSERT INTO proxy_config (app_type, proxy_enabled) VALUES ('codex'," + codex_flags + ");");
  }
}

class SyncTest : public ::testing::Test {
 public:  // the case tables below act on the fixture
  fs::path home() const { return temp_.path() / "home"; }
  fs::path codex_home() const { return home() / ".codex"; }
  fs::path cc_switch() const { return home() / ".cc-switch"; }
  fs::path database() const { return cc_switch() / "cc-switch.db"; }
  fs::path config_file() const { return codex_home() / "config.toml"; }
  fs::path settings_file() const { return cc_switch() / "settings.json"; }
  fs::path state_file() const { return cc_switch() / "quillmote-state.json"; }
  fs::path catalog_file() const { return codex_home() / "quillmote-models.json"; }
  fs::path backup_root() const { return cc_switch() / "quillmote-backups"; }
  // This order fixes the backup copy numbers 0.bak to 3.bak and the failing index of
  // WriteFailureTest.
  std::vector<fs::path> all_targets() const {
    return {config_file(), settings_file(), state_file(), catalog_file()};
  }

  // Only home exists at first, so a run must create the other folders itself.
  void SetUp() override { fs::create_directories(home()); }

  // Each run gets its own later time, so each backup folder has its own name.
  SyncDeps options() {
    SyncDeps o = SyncDeps::system();
    // Each call moves the clock one second on. The first run's backup folder is therefore
    // 1700000001000000000, which is 1,700,000,001 seconds in nanoseconds.
    o.now = [this] {
      clock_ += std::chrono::seconds(1);
      return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000) + clock_);
    };
    // A generous busy timeout; ACommitThatFailsPutsEveryTargetBack shortens it so the lock wait
    // fails quickly.
    o.busy_timeout = std::chrono::milliseconds(3000);
    return o;
  }

  // Runs against the fixture's home with the default key, and with no policy unless one is given.
  Result<void> run(std::string_view key = kKey, const std::optional<policy::Policy>& p = std::nullopt) {
    return apply_provider_settings(home(), codex_home(), key, p, options());
  }

  std::vector<std::string> backups() const { return list_names(backup_root()); }

  // The permission bits of the targets: none for an absent file.
  std::vector<std::optional<fs::perms>> modes() const {
    std::vector<std::optional<fs::perms>> out;
    for (const auto& path : all_targets()) {
      std::error_code ec;
      const fs::file_status status = fs::status(path, ec);
      out.push_back(fs::exists(status) ? std::optional(status.permissions()) : std::nullopt);
    }
    return out;
  }

  // What the files hold: none for an absent file.
  std::vector<std::optional<std::string>> snapshot() const {
    std::vector<std::optional<std::string>> out;
    for (const auto& path : all_targets()) out.push_back(read_bytes(path));
    return out;
  }

  std::string expected_config(std::string_view key, const std::optional<policy::Policy>& p,
                              std::string_view before = "") const {
    // Replays the two config edits the sync makes, starting from the given earlier text, so a test
    // gets the exact expected config.toml without spelling it out. EXPECT is used because ASSERT
    // cannot appear in a function returning a value.
    auto provider = apply_codex_provider(before, key);
    EXPECT_TRUE(provider);
    auto edit = apply_model_catalog(*provider, codex_home(), p);
    EXPECT_TRUE(edit);
    return edit->text;
  }

  std::vector<std::string> rows() {
    return Sql(database())
        .rows(
            "SELECT id, app_type, name, website_url, category, is_current, meta FROM providers "
            "ORDER BY app_type, id");
  }

  std::string stored_settings() {
    auto r =
        Sql(database())
            .rows(
                "SELECT settings_config FROM providers WHERE id='quillmote-api-codex' AND app_type='codex'");
    // An absent row reads as empty text.
    return r.empty() ? std::string() : r[0];
  }

  TempDir temp_;
  std::chrono::seconds clock_{0};
};

// A first run on an empty home writes every target except the catalog file and creates a fresh
// database.
TEST_F(SyncTest, FirstRunOnAnEmptyHome) {
  ASSERT_TRUE(run()) << run().error();

  const std::string config = expected_config(kKey, std::nullopt);
  // The key is written into config.toml as plain text, and without a policy no catalog entry is
  // written.
  EXPECT_THAT(config, HasSubstr("experimental_bearer_token = \"sk-test-0123456789abcdef\""));
  EXPECT_THAT(config, Not(HasSubstr("model_catalog_json")));
  EXPECT_EQ(read_bytes(config_file()), config);
  EXPECT_EQ(read_bytes(settings_file()),
            "{\n  \"currentProviderCodex\": \"quillmote-api-codex\",\n  "
            "\"preserveCodexOfficialAuthOnSwitch\": true\n}");
  EXPECT_EQ(read_bytes(state_file()),
            "{\n  \"key_fingerprint\": \"" + settings::compute_key_fingerprint(kKey) + "\"\n}");
  EXPECT_FALSE(fs::exists(catalog_file()));

  // A new database holds only the two tables the run creates.
  EXPECT_EQ(Sql(database()).rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
            (std::vector<std::string>{"providers", "settings"}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"quillmote-api-codex|codex|Quillmote|" +
                                              policy::builtin_service_root_url() + "|custom|1|{}"}));
  // The stored row holds the key under auth and the whole new config text, as compact JSON.
  EXPECT_EQ(stored_settings(),
            to_compact_json({{"auth", {{"OPENAI_API_KEY", std::string(kKey)}}}, {"config", config}}));
  EXPECT_THAT(stored_settings(), ::testing::StartsWith("{\"auth\":{\"OPENAI_API_KEY\":\"sk-test"));

  // The first run's backup folder is named by its time and stays empty: nothing existed before.
  EXPECT_THAT(backups(), ElementsAre("1700000001000000000"));
  EXPECT_THAT(list_names(backup_root() / "1700000001000000000"), ::testing::IsEmpty());
}

TEST_F(SyncTest, AnIdenticalRunWritesNothing) {
  // The second run moves model_catalog_json behind model once; from then on the text is stable.
  ASSERT_TRUE(run(kKey, valid_policy()));
  ASSERT_TRUE(run(kKey, valid_policy()));
  const auto files_before = snapshot();
  const auto db_before = read_bytes(database());
  struct stat before {};
  ASSERT_EQ(::stat(config_file().c_str(), &before), 0);

  // Counts every file write this third run makes; it must make none.
  int writes = 0;
  SyncDeps counting = options();
  counting.write_file = [&](const fs::path& p, std::string_view b) {
    ++writes;
    return write_file_atomically(p, b);
  };
  ASSERT_TRUE(apply_provider_settings(home(), codex_home(), kKey, valid_policy(), counting));
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(snapshot(), files_before);
  EXPECT_TRUE(read_bytes(database()) == db_before);
  // No backup folder is made either: the two folders come from the first two runs.
  EXPECT_EQ(backups().size(), 2u);
  struct stat after {};
  ASSERT_EQ(::stat(config_file().c_str(), &after), 0);
  // The unchanged inode shows config.toml was not replaced.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// Each case makes two runs to reach stable text, changes one thing and runs again. full_run says
// whether that last run does the full work, which shows as a new backup folder.
TEST_F(SyncTest, TheShortcutNeedsEveryTargetAndACurrentEqualRow) {
  struct Case {
    const char* name;
    std::function<void(SyncTest&)> change;
    bool full_run;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](SyncTest&) {}, false},
      {"one byte more in settings.json",
       [](SyncTest& t) { write_bytes(t.settings_file(), *read_bytes(t.settings_file()) + " "); }, true},
      {"state file missing", [](SyncTest& t) { fs::remove(t.state_file()); }, true},
      {"catalog file differs", [](SyncTest& t) { write_bytes(t.catalog_file(), "{}"); }, true},
      {"row not current", [](SyncTest& t) { Sql(t.database()).exec("UPDATE providers SET is_current=0"); },
       true},
      {"row missing", [](SyncTest& t) { Sql(t.database()).exec("DELETE FROM providers"); }, true},
      {"row holds other JSON text for the same value",
       [](SyncTest& t) {
         // Re-indents the stored JSON by four spaces. The value is unchanged, so the shortcut
         // still holds.
         auto value = *parse_json_text(t.stored_settings());
         std::string spaced = value.dump(4);
         Sql sql(t.database());
         sqlite3_stmt* stmt = nullptr;
         // The text is bound rather than put into the SQL, so its quotes need no escaping;
         // SQLITE_TRANSIENT makes SQLite copy it.
         sqlite3_prepare_v2(sql.raw(), "UPDATE providers SET settings_config=?1", -1, &stmt, nullptr);
         sqlite3_bind_text(stmt, 1, spaced.c_str(), -1, SQLITE_TRANSIENT);
         sqlite3_step(stmt);
         sqlite3_finalize(stmt);
       },
       false},
      {"row holds 272000.0 for 272000",
       [](SyncTest& t) {
         std::string text = t.stored_settings();
         // Turns the integer into a float of the same size. Since integers and floats never
         // compare equal, the row counts as different.
         text.replace(text.find("272000"), 6, "272000.0");
         Sql sql(t.database());
         sqlite3_stmt* stmt = nullptr;
         sqlite3_prepare_v2(sql.raw(), "UPDATE providers SET settings_config=?1", -1, &stmt, nullptr);
         sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT);
         sqlite3_step(stmt);
         sqlite3_finalize(stmt);
       },
       true},
      {"row holds text that is not JSON",
       [](SyncTest& t) { Sql(t.database()).exec("UPDATE providers SET settings_config='not json'"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The home is wiped so each case starts from nothing.
    fs::remove_all(home());
    fs::create_directories(home());
    ASSERT_TRUE(run(kKey, valid_policy()));
    ASSERT_TRUE(run(kKey, valid_policy()));
    c.change(*this);
    const std::size_t folders = backups().size();
    auto r = run(kKey, valid_policy());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(backups().size(), folders + (c.full_run ? 1 : 0));
    // Whichever path was taken, the settings file and the current row end the same.
    EXPECT_EQ(
        read_bytes(settings_file()),
        "{\n  \"currentProviderCodex\": \"quillmote-api-codex\",\n  \"preserveCodexOfficialAuthOnSwitch\": "
        "true\n}");
    EXPECT_EQ(Sql(database()).rows("SELECT is_current FROM providers WHERE id='quillmote-api-codex'"),
              (std::vector<std::string>{"1"}));
  }
}

TEST_F(SyncTest, AnotherCurrentCodexProviderIsSwitchedOff) {
  fs::create_directories(cc_switch());
  // Flags 0, 0 mean proxy off and takeover inactive, so the run may go ahead.
  make_cc_switch_database(database(), true, "0, 0");
  const auto db_before = dump_database(database());
  ASSERT_TRUE(run());
  // Only rows of app_type codex change. The other codex providers lose is_current but keep their
  // other columns, and the provider of the other app_type stays current.
  EXPECT_EQ(rows(),
            (std::vector<std::string>{
                "claude-main|claude|Claude|NULL|official|1|{}",
                "codex-official|codex|OpenAI Official|https://openai.com|official|0|{}",
                "codex-relay|codex|Relay|NULL|custom|0|{\"a\":1}",
                "quillmote-api-codex|codex|Quillmote|" + policy::builtin_service_root_url() + "|custom|1|{}",
            }));
  EXPECT_EQ(Sql(database()).rows("SELECT * FROM settings ORDER BY key"),
            (std::vector<std::string>{"language|zh", "theme|dark"}));
  // The backup copy holds the database as it was.
  ASSERT_EQ(backups().size(), 1u);
  const fs::path folder = backup_root() / backups()[0];
  // The first run found no files, so the folder holds only the database copy.
  EXPECT_THAT(list_names(folder), ElementsAre("cc-switch.db"));
  EXPECT_EQ(dump_database(folder / "cc-switch.db"), db_before);

  // CC Switch made its own provider current again: the next run switches back.
  Sql(database())
      .exec(
          "UPDATE providers SET is_current=0 WHERE id='quillmote-api-codex'; "
          "UPDATE providers SET is_current=1 WHERE id='codex-official';");
  // is_current was moved to another provider, so the shortcut cannot hold.
  ASSERT_TRUE(run());
  EXPECT_EQ(Sql(database()).rows("SELECT id FROM providers WHERE app_type='codex' AND is_current=1"),
            (std::vector<std::string>{"quillmote-api-codex"}));
  // The switch-back run did the full work and so made a second folder.
  EXPECT_EQ(backups().size(), 2u);
}

TEST_F(SyncTest, AnotherKeyRunsInFull) {
  ASSERT_TRUE(run(kKey));
  const auto first = snapshot();
  ASSERT_TRUE(run(kOtherKey));
  // The new config is the first run's text edited with the other key.
  EXPECT_EQ(read_bytes(config_file()), expected_config(kOtherKey, std::nullopt, *first[0]));
  EXPECT_THAT(*read_bytes(config_file()), HasSubstr(std::string(kOtherKey)));
  EXPECT_THAT(*read_bytes(config_file()), Not(HasSubstr(std::string(kKey))));
  EXPECT_EQ(read_bytes(state_file()),
            "{\n  \"key_fingerprint\": \"" + settings::compute_key_fingerprint(kOtherKey) + "\"\n}");
  EXPECT_THAT(stored_settings(), HasSubstr(std::string(kOtherKey)));
  ASSERT_EQ(backups().size(), 2u);
  const fs::path folder = backup_root() / backups()[1];
  // The three file copies are numbered by their place in all_targets. There is no 3.bak, because
  // the first run wrote no catalog file.
  EXPECT_THAT(list_names(folder), ElementsAre("0.bak", "1.bak", "2.bak", "cc-switch.db"));
  EXPECT_EQ(read_bytes(folder / "0.bak"), first[0]);
  EXPECT_EQ(read_bytes(folder / "1.bak"), first[1]);
  EXPECT_EQ(read_bytes(folder / "2.bak"), first[2]);
}

TEST_F(SyncTest, APolicyArrivesAndLaterStopsApplying) {
  ASSERT_TRUE(run());
  EXPECT_FALSE(fs::exists(catalog_file()));

  const policy::Policy p = valid_policy();
  const std::string before = *read_bytes(config_file());
  ASSERT_TRUE(run(kKey, p));
  // The catalog file holds the policy's catalog in pretty form, so names are sorted and
  // context_window comes first in each model.
  EXPECT_EQ(read_bytes(catalog_file()), to_pretty_json(p.catalog));
  EXPECT_THAT(*read_bytes(catalog_file()),
              HasSubstr("\n  \"models\": [\n    {\n      \"context_window\": 272000,"));
  const std::string config = expected_config(kKey, p, before);
  EXPECT_EQ(read_bytes(config_file()), config);
  EXPECT_THAT(config, HasSubstr("model_catalog_json"));
  EXPECT_THAT(config, HasSubstr("model = \"gpt-5.1-codex\""));
  auto stored = parse_json_text(stored_settings());
  ASSERT_TRUE(stored);
  // With a policy, the stored row also carries the catalog under modelCatalog.
  EXPECT_TRUE(json_values_equal(
      *stored,
      {{"auth", {{"OPENAI_API_KEY", std::string(kKey)}}}, {"config", config}, {"modelCatalog", p.catalog}}));

  // A later policy is refused by the validation: the catalog stops applying, its file stays.
  struct stat catalog_before {};
  ASSERT_EQ(::stat(catalog_file().c_str(), &catalog_before), 0);
  const std::string catalog_bytes = *read_bytes(catalog_file());
  policy::Policy refused = p;
  // An unknown default model makes the policy refused. The run still succeeds, drops the catalog
  // from the config and the row, and leaves the catalog file untouched, with the same inode.
  refused.default_model = "gpt-unknown";
  ASSERT_TRUE(run(kKey, refused));
  EXPECT_EQ(read_bytes(catalog_file()), catalog_bytes);
  struct stat catalog_after {};
  ASSERT_EQ(::stat(catalog_file().c_str(), &catalog_after), 0);
  EXPECT_EQ(catalog_before.st_ino, catalog_after.st_ino);
  EXPECT_THAT(*read_bytes(config_file()), Not(HasSubstr("model_catalog_json")));
  EXPECT_THAT(stored_settings(), Not(HasSubstr("modelCatalog")));
  const fs::path last = backup_root() / backups().back();
  // The catalog file, left as it was, gets no copy.
  EXPECT_THAT(list_names(last), ElementsAre("0.bak", "1.bak", "2.bak", "cc-switch.db"));
}

TEST_F(SyncTest, RefusalsBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(SyncTest&)> setup;
    std::string_view text;
  };
  // Proxy state is read from the codex row of proxy_config. A proxy_enabled of 1 or 2, or an
  // active takeover, refuses the run; a text or NULL flag is taken as an unknown database version.
  const std::vector<Case> cases = {
      {"live takeover", [](SyncTest& t) { make_cc_switch_database(t.database(), true, "0, 1"); },
       kTakeoverActiveText},
      {"proxy enabled", [](SyncTest& t) { make_cc_switch_database(t.database(), true, "1, 0"); },
       kTakeoverActiveText},
      {"proxy enabled without the takeover column",
       [](SyncTest& t) { make_cc_switch_database(t.database(), false, "2"); }, kTakeoverActiveText},
      {"flag is text", [](SyncTest& t) { make_cc_switch_database(t.database(), false, "'true'"); },
       kDatabaseVersionText},
      {"flag is NULL", [](SyncTest& t) { make_cc_switch_database(t.database(), true, "0, NULL"); },
       kDatabaseVersionText},
      {"not a SQLite database",
       [](SyncTest& t) { write_bytes(t.database(), "This is CC Switch's database, honestly.\n"); },
       kCannotCheckDatabaseText},
      {"config.toml is not UTF-8",
       [](SyncTest& t) {
         // Gives this case a valid database, so the refusal comes from the config bytes alone; the
         // cases after it make no database.
         make_cc_switch_database(t.database(), true, "0, 0");
         write_bytes(t.config_file(), "model = \"\xC4\xA3\xD0\xCD\"\n# \xB1\xB8\xD7\xA2\n");
       },
       kConfigNotUtf8Text},
      {"config.toml is not TOML", [](SyncTest& t) { write_bytes(t.config_file(), "model = \n"); },
       kCodexConfigSyntaxText},
      {"settings.json is damaged", [](SyncTest& t) { write_bytes(t.settings_file(), "{\"a\":"); },
       kDamagedJsonText},
      {"settings.json is an array", [](SyncTest& t) { write_bytes(t.settings_file(), "[]"); },
       kNotJsonObjectText},
      {"state file is a folder", [](SyncTest& t) { fs::create_directories(t.state_file()); },
       kNotRegularText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    fs::create_directories(cc_switch());
    c.setup(*this);
    const auto files_before = snapshot();
    const auto db_before = read_bytes(database());
    auto r = run(kKey, valid_policy());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    // A refusal leaves every target unchanged byte for byte, and the database too when the case
    // made one. It also creates no backup folder.
    EXPECT_EQ(snapshot(), files_before);
    if (db_before) {
      EXPECT_TRUE(read_bytes(database()) == db_before);
    }
    EXPECT_FALSE(fs::exists(backup_root()));
  }
}

TEST_F(SyncTest, AHomeBelowALinkIsRefused) {
  fs::create_directories(temp_.path() / "real");
  fs::create_directory_symlink(temp_.path() / "real", temp_.path() / "linked");
  // The codex home is reached without the link, but the home path itself goes through one.
  auto r = apply_provider_settings(temp_.path() / "linked", temp_.path() / "real" / ".codex", kKey,
                                   std::nullopt, options());
  EXPECT_EQ(r ? "ok" : r.error(), kLinkInPathText);
  EXPECT_THAT(list_names(temp_.path() / "real"), ::testing::IsEmpty());
}

TEST_F(SyncTest, AnExistingDatabaseWithoutProvidersFailsTheShortcutQuery) {
  ASSERT_TRUE(run());
  // Dropping providers leaves a database the shortcut query cannot read. The run stops with
  // kDatabaseFormatText before making a second backup folder.
  Sql(database()).exec("DROP TABLE providers;");
  auto r = run();
  EXPECT_EQ(r ? "ok" : r.error(), kDatabaseFormatText);
  EXPECT_EQ(backups().size(), 1u);
}

TEST_F(SyncTest, StatementFailuresRollBackAndLeaveFilesAlone) {
  struct Case {
    const char* name;
    const char* schema;
    std::string_view text;
  };
  // schema batch: an index already named settings stops the run's schema statements. clear:
  // providers is a view, so switching is_current off fails. upsert: a providers table of another
  // shape makes saving the row fail.
  const Case cases[] = {
      {"schema batch", "CREATE TABLE other (x); CREATE INDEX settings ON other(x);", kDatabaseFormatText},
      {"clear",
       "CREATE VIEW providers AS SELECT 'a' AS id, 'codex' AS app_type, '{}' AS settings_config, 1 AS "
       "is_current;",
       kCannotSwitchProviderText},
      {"upsert",
       "CREATE TABLE providers (id TEXT, app_type TEXT, name TEXT, settings_config TEXT, website_url TEXT, "
       "category TEXT, is_current INTEGER, meta TEXT); INSERT INTO providers VALUES "
       "('mine','codex','Mine','{}',NULL,NULL,1,'{}');",
       kCannotSaveProviderText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    fs::create_directories(cc_switch());
    // Each schema is planted before any run, so its statement fails inside the run's own
    // transaction.
    Sql(database()).exec(c.schema);
    // A config.toml exists so the backup gets a file copy and the restore has something to put
    // back.
    write_bytes(config_file(), "# mine\nmodel = \"o3\"\n");
    const auto files_before = snapshot();
    const auto db_before = dump_database(database());
    auto r = run();
    EXPECT_EQ(r ? "ok" : r.error(), c.text);
    EXPECT_EQ(snapshot(), files_before);
    // The failed statement rolled the transaction back, leaving every table as it was dumped
    // before.
    EXPECT_EQ(dump_database(database()), db_before);
    // The backup folder was made and stays.
    ASSERT_EQ(backups().size(), 1u);
    // 0.bak is config.toml's copy; the database copy sits beside it.
    EXPECT_THAT(list_names(backup_root() / backups()[0]), ElementsAre("0.bak", "cc-switch.db"));
  }
}

// Starting states for the failure injection: an empty home, and a home with an earlier run's files
// (no catalog file, so target 3 has no prior content).
enum class Start { kEmptyHome, kEarlierRun };

class WriteFailureTest : public SyncTest, public ::testing::WithParamInterface<std::tuple<Start, int>> {};

TEST_P(WriteFailureTest, EveryTargetIsPutBack) {
  // failing is the index into all_targets whose first write fails.
  const auto [start, failing] = GetParam();
  if (start == Start::kEarlierRun) {
    // The earlier run uses the other key and no policy, so this run changes all four targets. The
    // extra settings row lets the database dump reveal a missed rollback.
    ASSERT_TRUE(run(kOtherKey));
    Sql(database()).exec("INSERT INTO settings VALUES ('x','y');");
    // Modes of the user's choice, which the restore must keep as well.
    fs::permissions(config_file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                       fs::perms::others_read);
    fs::permissions(settings_file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
  const auto files_before = snapshot();
  const auto modes_before = modes();
  const bool db_existed = fs::exists(database());
  const auto db_before = db_existed ? dump_database(database()) : std::vector<std::string>{};

  const fs::path failing_path = all_targets()[static_cast<std::size_t>(failing)];
  std::vector<fs::path> written;
  SyncDeps o = options();
  o.write_file = [&](const fs::path& p, std::string_view b) -> Result<void> {
    written.push_back(p);
    // Only the first write of the failing path fails; later writes of it, made by the restore, go
    // through.
    if (p == failing_path && std::count(written.begin(), written.end(), p) == 1) {
      return fail(std::string(kCannotReplaceText));
    }
    return write_file_atomically(p, b);
  };
  auto r = apply_provider_settings(home(), codex_home(), kKey, valid_policy(), o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kCannotReplaceText);
  // Files and their permission bits are back as before, including the modes set by hand above.
  EXPECT_EQ(snapshot(), files_before);
  EXPECT_EQ(modes(), modes_before);
  if (db_existed) {
    EXPECT_EQ(dump_database(database()), db_before);
  } else {
    // The opening created an empty database; the rolled-back transaction left no tables in it.
    EXPECT_TRUE(dump_database(database()).empty());
  }
  // The targets after the failing one were never written.
  for (int later = failing + 1; later < 4; ++later) {
    const fs::path path = all_targets()[static_cast<std::size_t>(later)];
    const bool restored_from_prior = files_before[static_cast<std::size_t>(later)].has_value();
    // A later target is written once, by the restore, when it had earlier contents, and not at all
    // otherwise.
    EXPECT_EQ(std::count(written.begin(), written.end(), path), restored_from_prior ? 1 : 0) << path;
  }
  // The backup folder made before the failure stays, next to the earlier run's folder when there
  // was one.
  EXPECT_EQ(backups().size(), start == Start::kEarlierRun ? 2u : 1u);
  // Nothing but the targets and their folders is left behind (no temporary files).
  for (const auto& dir : {codex_home(), cc_switch()}) {
    // No entry starting with .tmp may be left in either folder.
    for (const auto& name : list_names(dir)) EXPECT_THAT(name, Not(::testing::StartsWith(".tmp"))) << dir;
  }
}

// Eight cases: two start states times four failing targets.
INSTANTIATE_TEST_SUITE_P(AllTargets, WriteFailureTest,
                         ::testing::Combine(::testing::Values(Start::kEmptyHome, Start::kEarlierRun),
                                            ::testing::Values(0, 1, 2, 3)));

TEST_F(SyncTest, ARealWriteFailureIsPutBack) {
  // The state file's folder entry is replaced by a folder between the read and the write: the
  // rename onto it fails for real.
  ASSERT_TRUE(run(kOtherKey));
  const auto files_before = snapshot();
  const auto db_before = dump_database(database());
  SyncDeps o = options();
  o.write_file = [&](const fs::path& p, std::string_view b) -> Result<void> {
    // Only the forward write, whose bytes differ from the old state, is sabotaged. The file
    // becomes a folder with an entry inside, so the rename onto it fails.
    if (p == state_file() && fs::is_regular_file(p) && b != *files_before[2]) {
      fs::remove(p);
      fs::create_directories(p / "blocker");
    }
    auto r = write_file_atomically(p, b);
    if (!r && p == state_file()) fs::remove_all(p);  // let the restore put the old file back
    return r;
  };
  auto r = apply_provider_settings(home(), codex_home(), kKey, std::nullopt, o);
  EXPECT_EQ(r ? "ok" : r.error(), kCannotReplaceText);
  EXPECT_EQ(snapshot(), files_before);
  EXPECT_EQ(dump_database(database()), db_before);
}

TEST_F(SyncTest, AFailedRestoreIsReported) {
  ASSERT_TRUE(run(kOtherKey));
  const auto files_before = snapshot();
  int config_writes = 0;
  SyncDeps o = options();
  o.write_file = [&](const fs::path& p, std::string_view b) -> Result<void> {
    // The state file can never be written. The second write of config.toml, its put-back, also
    // fails, so the restore itself fails.
    if (p == state_file()) return fail(std::string(kCannotWriteTempText));
    if (p == config_file() && ++config_writes == 2) return fail(std::string(kCannotReplaceText));
    return write_file_atomically(p, b);
  };
  auto r = apply_provider_settings(home(), codex_home(), kKey, std::nullopt, o);
  EXPECT_EQ(r ? "ok" : r.error(), kRestoreFailedText);
  // The restore went on past the failure: the settings file is back.
  EXPECT_EQ(read_bytes(settings_file()), files_before[1]);
  EXPECT_EQ(read_bytes(state_file()), files_before[2]);
  // config.toml keeps the new text, because its put-back failed.
  EXPECT_NE(read_bytes(config_file()), files_before[0]);
}

TEST_F(SyncTest, ACommitThatFailsPutsEveryTargetBack) {
  // kOtherKey comes first, so this run with kKey and a policy changes every target.
  ASSERT_TRUE(run(kOtherKey));
  const auto files_before = snapshot();
  const auto db_before = dump_database(database());
  // Another connection reads inside its own transaction, so the commit cannot get its lock.
  Sql reader(database());
  // The open read transaction holds a shared lock, so the commit waits out the 100 ms busy timeout
  // and fails.
  reader.exec("BEGIN; SELECT count(*) FROM providers;");
  SyncDeps o = options();
  o.busy_timeout = std::chrono::milliseconds(100);
  auto r = apply_provider_settings(home(), codex_home(), kKey, valid_policy(), o);
  reader.exec("COMMIT;");
  EXPECT_EQ(r ? "ok" : r.error(), kCannotCommitText);
  EXPECT_EQ(snapshot(), files_before);
  // The catalog file, absent before, is removed again.
  EXPECT_FALSE(fs::exists(catalog_file()));
  EXPECT_EQ(dump_database(database()), db_before);
  // Once the reader commits, a normal run succeeds, so the failed run left nothing in the way.
  ASSERT_TRUE(run(kKey, valid_policy()));
}

TEST_F(SyncTest, OtherSettingsMembersAreKeptInByteOrder) {
  // Foreign members stay. The two members the run owns are overwritten whatever type they held,
  // and codexConfigDir names the same folder, so it is accepted.
  write_bytes(settings_file(),
              "{\"zeta\": [1, 2.50, {\"y\": null, \"x\": \"\xE4\xB8\xAD\"}], \"Alpha\": {}, "
              "\"currentProviderCodex\": {\"old\": true}, \"preserveCodexOfficialAuthOnSwitch\": \"no\", "
              "\"codexConfigDir\": \"" +
                  codex_home().string() + "\"}\r\n");
  ASSERT_TRUE(run());
  // The output is pretty JSON with names in byte order, so Alpha precedes codexConfigDir; 2.50
  // becomes 2.5 and the trailing CRLF goes.
  EXPECT_EQ(read_bytes(settings_file()),
            "{\n  \"Alpha\": {},\n  \"codexConfigDir\": \"" + codex_home().string() +
                "\",\n  \"currentProviderCodex\": \"quillmote-api-codex\",\n"
                "  \"preserveCodexOfficialAuthOnSwitch\": true,\n  \"zeta\": [\n    1,\n    2.5,\n    {\n"
                "      \"x\": \"\xE4\xB8\xAD\",\n      \"y\": null\n    }\n  ]\n}");
}

TEST_F(SyncTest, BackupCopiesAreNumberedByTarget) {
  write_bytes(config_file(), "model = \"o3\"\r\n");
  write_bytes(state_file(), "old state");
  SyncDeps o = options();
  // A fixed time of 1,234,567,890,123,456,789 ns since the epoch names the folder with exactly
  // that number.
  o.now = [] {
    return std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'234'567'890'123'456'789));
  };
  ASSERT_TRUE(apply_provider_settings(home(), codex_home(), kKey, std::nullopt, o));
  EXPECT_THAT(backups(), ElementsAre("1234567890123456789"));
  const fs::path folder = backup_root() / "1234567890123456789";
  // Only targets 0 and 2 existed before the run, so only they are copied.
  EXPECT_THAT(list_names(folder), ElementsAre("0.bak", "2.bak"));
  EXPECT_EQ(read_bytes(folder / "0.bak"), "model = \"o3\"\r\n");
  EXPECT_EQ(read_bytes(folder / "2.bak"), "old state");
}

TEST_F(SyncTest, AClockBefore1970StopsTheRun) {
  SyncDeps o = options();
  // One second before the epoch yields no folder name, so the run stops before making any folder
  // or file.
  o.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-1)); };
  auto r = apply_provider_settings(home(), codex_home(), kKey, std::nullopt, o);
  EXPECT_EQ(r ? "ok" : r.error(), kClockText);
  EXPECT_FALSE(fs::exists(backup_root()));
  EXPECT_FALSE(fs::exists(config_file()));
}

TEST(SyncParts, BackupFolderName) {
  using std::chrono::system_clock;
  struct Case {
    system_clock::time_point time;
    std::optional<std::string> name;
  };
  // The name is the nanosecond count since the epoch in decimal: one second gives 1000000000,
  // INT64_MAX is written whole, and a negative count has no name.
  const Case cases[] = {
      {system_clock::time_point(), "0"},
      {system_clock::time_point(std::chrono::nanoseconds(7)), "7"},
      {system_clock::time_point(std::chrono::seconds(1)), "1000000000"},
      {system_clock::time_point(std::chrono::nanoseconds(INT64_MAX)), "9223372036854775807"},
      {system_clock::time_point(std::chrono::nanoseconds(-1)), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(backup_folder_name(c.time), c.name);
}

TEST(SyncParts, TargetsChanged) {
  // Bytes are compared exactly with what each target path holds now. An absent file differs even
  // from empty new contents, and a case change or a trailing space counts as a change.
  const std::vector<SyncTarget> targets = {{"/a", "one"}, {"/b", ""}};
  EXPECT_FALSE(targets_changed(targets, {"one", ""}));
  EXPECT_TRUE(targets_changed(targets, {"one", std::nullopt}));
  EXPECT_TRUE(targets_changed(targets, {"onE", ""}));
  EXPECT_TRUE(targets_changed(targets, {"one ", ""}));
  EXPECT_TRUE(targets_changed(targets, {std::nullopt, ""}));
}

TEST(SyncParts, StateAndStoredSettings) {
  // The state file is pretty JSON holding the key fingerprint alone.
  EXPECT_EQ(serialize_sync_state({"ab12"}), "{\n  \"key_fingerprint\": \"ab12\"\n}");
  // Any well-formed JSON value is accepted, not only objects; broken or empty text is not.
  EXPECT_TRUE(parse_stored_settings_config("[1]").has_value());
  EXPECT_TRUE(parse_stored_settings_config("\"text\"").has_value());
  EXPECT_FALSE(parse_stored_settings_config("{").has_value());
  EXPECT_FALSE(parse_stored_settings_config("").has_value());
}

}  // namespace
}  // namespace qm::config_sync
