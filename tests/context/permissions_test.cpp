/*
 * Checks PermissionChecker against the program's grants and the frame's permission catalog, along
 * with the glob patterns that grants use for windows and addresses. check maps a command and a
 * CallOrigin to an outcome: allowed with its matching grant, refused, exempt, or own command.
 * Names without the plugin: prefix count as own commands. Some tests build ResolvedPermissions by
 * hand to show that deny wins over allow, how remote addresses are matched, and what the
 * checks_own_commands switch does.
 */
#include <gtest/gtest.h>

#include "context/permissions.h"

namespace qm::context {
namespace {

// A local call from the main window. The cases below vary the first field for remote calls, and
// also vary the URL and the window label.
CallOrigin main_page() { return CallOrigin{true, "qm://localhost/", "main", "main"}; }

struct CheckCase {
  const char* command;
  CallOrigin origin;
  CheckResult::Outcome outcome;
};

class PermissionCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(PermissionCheck, FollowsTheGrants) {
  const PermissionChecker checker(frame_permission_catalog(), program_permissions());
  const CheckResult r = checker.check(GetParam().command, GetParam().origin);
  EXPECT_EQ(r.outcome, GetParam().outcome) << GetParam().command;
  // Every allowed call reports exactly one grant, and every other outcome reports none.
  EXPECT_EQ(r.grants.size(), r.outcome == CheckResult::Outcome::kAllowed ? 1u : 0u);
}

using O = CheckResult::Outcome;
// Only event listen and unlisten from the local main window are allowed, and matching is
// case-sensitive. Channel fetch is exempt, unprefixed names are own commands, and another window
// or a remote page is refused.
INSTANTIATE_TEST_SUITE_P(
    Calls, PermissionCheck,
    ::testing::Values(CheckCase{"plugin:event|listen", main_page(), O::kAllowed},
                      CheckCase{"plugin:event|unlisten", main_page(), O::kAllowed},
                      CheckCase{"plugin:event|emit", main_page(), O::kRefused},
                      CheckCase{"plugin:event|emit_to", main_page(), O::kRefused},
                      CheckCase{"plugin:updater|check", main_page(), O::kRefused},
                      CheckCase{"plugin:updater|download_and_install", main_page(), O::kRefused},
                      CheckCase{"plugin:window|set_title", main_page(), O::kRefused},
                      CheckCase{"plugin:app|version", main_page(), O::kRefused},
                      CheckCase{"plugin:event|LISTEN", main_page(), O::kRefused},
                      CheckCase{"plugin:channel|fetch", main_page(), O::kExempt},
                      CheckCase{"load_settings", main_page(), O::kOwnCommand},
                      CheckCase{"install_update", main_page(), O::kOwnCommand},
                      CheckCase{"anything else", main_page(), O::kOwnCommand},
                      CheckCase{"plugin:event|listen", CallOrigin{true, "qm://localhost/", "other", "other"},
                                O::kRefused},
                      CheckCase{"plugin:event|listen",
                                CallOrigin{false, "https://example.com/", "main", "main"}, O::kRefused}));

TEST(PermissionCheck, DenyEntriesWinOverAllowEntries) {
  ResolvedPermissions resolved = program_permissions();
  // Copies listen's allow grants into the deny list. The deny entry refuses listen, while unlisten
  // has no deny entry and stays allowed.
  resolved.deny_list["plugin:event|listen"] = resolved.allow_list["plugin:event|listen"];
  const PermissionChecker checker({}, std::move(resolved));
  EXPECT_EQ(checker.check("plugin:event|listen", main_page()).outcome, CheckResult::Outcome::kRefused);
  EXPECT_EQ(checker.check("plugin:event|unlisten", main_page()).outcome, CheckResult::Outcome::kAllowed);
}

TEST(PermissionCheck, RemoteGrantsMatchTheirAddressPattern) {
  ResolvedPermissions resolved;
  CommandGrant grant;
  grant.caller.kind = CallerGrant::Kind::kRemote;
  // Here '*' must cover the subdomain part of the host as well as the path.
  grant.caller.url_pattern = GlobPattern::compile("https://*.example.com/*").value();
  grant.window_patterns.push_back(GlobPattern::compile("ma?n").value());
  resolved.allow_list["plugin:event|listen"].push_back(std::move(grant));
  const PermissionChecker checker({}, std::move(resolved));
  EXPECT_EQ(
      checker.check("plugin:event|listen", CallOrigin{false, "https://a.example.com/x", "main", ""}).outcome,
      CheckResult::Outcome::kAllowed);
  EXPECT_EQ(
      checker.check("plugin:event|listen", CallOrigin{false, "https://evil.test/x", "main", ""}).outcome,
      CheckResult::Outcome::kRefused);
  // The local main page is refused because this grant covers remote callers only.
  EXPECT_EQ(checker.check("plugin:event|listen", main_page()).outcome, CheckResult::Outcome::kRefused);
}

TEST(PermissionCheck, OwnCommandsGoThroughTheTableOnlyWhenAsked) {
  ResolvedPermissions resolved = program_permissions();
  // With checks_own_commands set, own commands are looked up in the grant table too, so
  // load_settings, which has no grant, is refused.
  resolved.checks_own_commands = true;
  const PermissionChecker checker({}, std::move(resolved));
  EXPECT_EQ(checker.check("load_settings", main_page()).outcome, CheckResult::Outcome::kRefused);
}

TEST(ProgramPermissions, GrantExactlyListenAndUnlistenToTheLocalMainWindow) {
  const ResolvedPermissions p = program_permissions();
  ASSERT_EQ(p.allow_list.size(), 2u);
  for (const char* id : {"plugin:event|listen", "plugin:event|unlisten"}) {
    const auto& grants = p.allow_list.at(id);
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].caller.kind, CallerGrant::Kind::kLocal);
    ASSERT_EQ(grants[0].window_patterns.size(), 1u);
    EXPECT_EQ(grants[0].window_patterns[0].text(), "main");
    EXPECT_TRUE(grants[0].webview_patterns.empty());
    EXPECT_FALSE(grants[0].scope.has_value());
  }
  // Nothing else is set: there are no deny entries and no scopes, and own commands bypass the
  // table.
  EXPECT_TRUE(p.deny_list.empty());
  EXPECT_TRUE(p.scopes_by_id.empty());
  EXPECT_TRUE(p.scopes_by_plugin.empty());
  EXPECT_FALSE(p.checks_own_commands);
}

TEST(PermissionCatalog, HoldsTheCoreSetTheNineGroupsAndTheUpdater) {
  const PermissionCatalog catalog = frame_permission_catalog();
  // There are 11 manifests in all. Core comes first with a default set of nine entries, and
  // updater comes last.
  ASSERT_EQ(catalog.manifests.size(), 11u);
  EXPECT_EQ(catalog.manifests.front().name, "core");
  EXPECT_EQ(catalog.manifests.front().default_set.size(), 9u);
  EXPECT_EQ(catalog.manifests.back().name, "updater");
}

struct GlobCase {
  const char* pattern;
  const char* text;
  bool match;
};
class Globs : public ::testing::TestWithParam<GlobCase> {};
TEST_P(Globs, Match) {
  const auto p = GlobPattern::compile(GetParam().pattern);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->matches(GetParam().text), GetParam().match) << GetParam().pattern << " vs " << GetParam().text;
}
// Matching covers the whole string and is case-sensitive. '*' may match empty text, '?' matches
// exactly one character, sets support ranges and '!' negation, and a backslash escapes the next
// character.
INSTANTIATE_TEST_SUITE_P(Patterns, Globs,
                         ::testing::Values(GlobCase{"main", "main", true}, GlobCase{"main", "main2", false},
                                           GlobCase{"main", "Main", false}, GlobCase{"main", "", false},
                                           GlobCase{"*", "", true}, GlobCase{"m*n", "main", true},
                                           GlobCase{"m?in", "main", true}, GlobCase{"m?in", "mn", false},
                                           GlobCase{"[mn]ain", "nain", true},
                                           GlobCase{"[!m]ain", "main", false}, GlobCase{"[a-c]x", "bx", true},
                                           GlobCase{"\\*", "*", true}, GlobCase{"\\*", "a", false}));

TEST(Globs, RefuseUnclosedSetsAndTrailingEscapes) {
  EXPECT_FALSE(GlobPattern::compile("[abc").ok());
  EXPECT_FALSE(GlobPattern::compile("abc\\").ok());
  // A ']' right after '[' is taken as a set member, so "[]]" compiles.
  EXPECT_TRUE(GlobPattern::compile("[]]").ok());
}

}  // namespace
}  // namespace qm::context
