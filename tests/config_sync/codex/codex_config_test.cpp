// The Codex configuration edit, as the configuration transaction runs it: apply_codex_provider, then
// apply_model_catalog, over a table of input and expected texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config_sync/codex/codex_config.h"
#include "config_sync/codex/codex_config_detail.h"
#include "test_support.h"

namespace qm::config_sync {
namespace {

using detail::apply_codex_provider;
using detail::apply_model_catalog;
using detail::catalog_applies;
using detail::catalog_file_path_text;
using testing::custom_block;
using testing::fill;
using testing::kKey;
using testing::valid_policy;

// The home whose catalog path kCatalogLine spells; the Windows builds skip the cases that expect
// that line.
constexpr std::string_view kHome = "/home/me/.codex";

// applies is true when apply_model_catalog returned a policy, so the catalog is in use.
struct Run {
  std::string text;
  bool applies = false;
};

// Both operations in the transaction's order; an error text in place of the text on failure.
Result<Run> run_edit(std::string_view input, const std::optional<policy::Policy>& policy,
                     std::string_view home = kHome) {
  QM_TRY_ASSIGN(const std::string provider, apply_codex_provider(input, kKey));
  QM_TRY_ASSIGN(const CatalogEdit catalog,
                apply_model_catalog(provider, std::filesystem::path(std::string(home)), policy));
  // The transaction makes both edits in one call; it must give the same.
  const auto at_once = apply_codex_edits(input, kKey, std::filesystem::path(std::string(home)), policy);
  // The one-call apply_codex_edits is compared on every input, both text and policy. A mismatch is
  // a non-fatal expectation, so the two-step result is still returned.
  EXPECT_TRUE(at_once.ok() && at_once->text == catalog.text && at_once->policy == catalog.policy) << input;
  return Run{catalog.text, catalog.policy.has_value()};
}

// with_policy chooses valid_policy() or no policy; applies is whether the catalog should end up in
// use.
struct Case {
  const char* name;
  std::string input;
  bool with_policy;
  std::string expected;  // the final text, with {BASE}, {KEY}, {MODEL}, {CUSTOM} filled in
  bool applies;
};

// Every {CUSTOM} marker is replaced by custom_block(), with the search restarting from the start
// after each one, before fill substitutes the other markers.
std::string expand(std::string text) {
  const std::string marker = "{CUSTOM}";
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
    text.replace(at, marker.size(), custom_block());
  }
  return fill(text);
}

// The root line a usable policy adds, naming the catalog file inside kHome.
const std::string kCatalogLine = "model_catalog_json = \"/home/me/.codex/quillmote-models.json\"\n";

// model_provider is set to "custom" at the root, replacing any earlier value or table in place and
// dropping its trailing comment. The custom block replaces the old one where it stood, otherwise
// follows the [model_providers] header or its last subtable, otherwise goes at the end. Our
// catalog line, matched by exact file name and case, goes without a policy and is rewritten with
// one. Any other catalog stays and keeps the policy from applying.
std::vector<Case> cases() {
  // Rewritten key and header lines end in \n, while comment, blank and multi-line value lines keep
  // \r\n. A byte order mark is dropped, and a missing final line end is added after a key but not
  // after a trailing comment. A removed key takes its leading comments and blank lines with it. A
  // model line is added only with a usable policy and no existing model key.
  return {
      {"EmptyFileWithPolicy", "", true,
       "model_provider = \"custom\"\n" + kCatalogLine +
           "model = \"{MODEL}\"\n\n[model_providers]\n\n{CUSTOM}",
       true},
      {"EmptyFileWithoutPolicy", "", false, "model_provider = \"custom\"\n\n[model_providers]\n\n{CUSTOM}",
       false},
      {"ProfileInsideSectionStays", "[profiles.work]\nprofile = \"x\"\n", false,
       "model_provider = \"custom\"\n[profiles.work]\nprofile = \"x\"\n\n[model_providers]\n\n{CUSTOM}",
       false},
      {"OurCatalogWithBackslashesIsWrittenAgain",
       "model_catalog_json = 'C:\\Users\\me\\.codex\\quillmote-models.json'\n", true,
       "model_provider = \"custom\"\n" + kCatalogLine +
           "model = \"{MODEL}\"\n\n[model_providers]\n\n{CUSTOM}",
       true},
      {"OurCatalogWithSlashesWithoutPolicyGoes",
       "model = \"o3\"\nmodel_catalog_json = \"/x/y/quillmote-models.json\"\n", false,
       "model = \"o3\"\nmodel_provider = \"custom\"\n\n[model_providers]\n\n{CUSTOM}", false},
      {"OurCatalogNameAloneGoes", "model_catalog_json = \"quillmote-models.json\"\n", false,
       "model_provider = \"custom\"\n\n[model_providers]\n\n{CUSTOM}", false},
      {"CatalogDifferingInCaseStays", "model_catalog_json = \"/x/Quillmote-Models.json\"\n", true,
       "model_catalog_json = \"/x/Quillmote-Models.json\"\nmodel_provider = "
       "\"custom\"\n\n[model_providers]\n\n{CUSTOM}",
       false},
      {"OtherCatalogStays", "model_catalog_json = \"/x/mine.json\"  # my own\n", true,
       "model_catalog_json = \"/x/mine.json\"  # my own\nmodel_provider = "
       "\"custom\"\n\n[model_providers]\n\n{CUSTOM}",
       false},
      {"CatalogThatIsNoTextStays", "model_catalog_json = 5\n", true,
       "model_catalog_json = 5\nmodel_provider = \"custom\"\n\n[model_providers]\n\n{CUSTOM}", false},
      {"RemovedCatalogTakesItsCommentsAndBlankLines",
       "a = 1\n\n# the catalog\nmodel_catalog_json = \"quillmote-models.json\" # ours\nb = 2\n", false,
       "a = 1\nb = 2\nmodel_provider = \"custom\"\n\n[model_providers]\n\n{CUSTOM}", false},
      {"ExistingModelIsKept", "model = 42\n", true,
       "model = 42\nmodel_provider = \"custom\"\n" + kCatalogLine + "\n[model_providers]\n\n{CUSTOM}", true},
      {"ProviderLineLosesItsComment",
       "# which provider\nmodel_provider = \"openai\"   # the default\nmodel = \"o3\"\n", false,
       "# which provider\nmodel_provider = \"custom\"\nmodel = \"o3\"\n\n[model_providers]\n\n{CUSTOM}",
       false},
      {"ProviderKeySpacingIsKept", "  'model_provider'   =   'x'\n", false,
       "  'model_provider'   = \"custom\"\n\n[model_providers]\n\n{CUSTOM}", false},
      {"ReplacedCustomWithSubsectionAndComments",
       "model = \"o3\"\n\n# another provider\n[model_providers.other]\nname = \"Other\"\n\n# ours, from "
       "before\n"
       "[model_providers.custom]\nname = \"old\"\nextra = 1\n\n[model_providers.custom.http_headers]\nx = "
       "\"y\"\n\n"
       "# the look\n[tui]\ntheme = \"dark\"\n",
       false,
       "model = \"o3\"\nmodel_provider = \"custom\"\n\n# another provider\n[model_providers.other]\nname = "
       "\"Other\"\n\n"
       "{CUSTOM}\n# the look\n[tui]\ntheme = \"dark\"\n",
       false},
      {"CustomSectionTakesItsWalkPlace",
       "[model_providers.a]\nname = \"A\"\n\n[tui]\nx = 1\n\n[model_providers.custom]\nname = \"old\"\n",
       false, "model_provider = \"custom\"\n[model_providers.a]\nname = \"A\"\n\n{CUSTOM}\n[tui]\nx = 1\n",
       false},
      {"NewCustomFollowsTheProvidersSection", "[model_providers]\n# nothing yet\n\n[tui]\nx = 1\n", false,
       "model_provider = \"custom\"\n[model_providers]\n\n{CUSTOM}# nothing yet\n\n[tui]\nx = 1\n", false},
      {"NewCustomFollowsTheLastProvider",
       "[model_providers]\n[model_providers.a]\nname = \"A\"\n[model_providers.a.extra]\nq = 1\n[tui]\nx = "
       "1\n",
       false,
       "model_provider = \"custom\"\n[model_providers]\n[model_providers.a]\nname = "
       "\"A\"\n[model_providers.a.extra]\n"
       "q = 1\n\n{CUSTOM}[tui]\nx = 1\n",
       false},
      {"InlineCustomInsideProvidersSection",
       "[model_providers]\ncustom = { name = \"x\" }\nother = { name = \"y\" }\n", false,
       "model_provider = \"custom\"\n[model_providers]\nother = { name = \"y\" }\n\n{CUSTOM}", false},
      {"DottedProviders",
       "model_providers.other.name = \"x\"\n# old custom\nmodel_providers.custom.name = \"y\"\nfoo = "
       "1\n\n[tui]\nx = 1\n",
       false,
       "model_providers.other.name = \"x\"\nfoo = 1\nmodel_provider = \"custom\"\n\n{CUSTOM}\n[tui]\nx = 1\n",
       false},
      {"DottedKeysElsewhereStay", "a.b.c = 1\na . \"d\" = 2\n[t]\nx.y = 'z'\n", false,
       "a.b.c = 1\na . \"d\" = 2\nmodel_provider = \"custom\"\n[t]\nx.y = "
       "'z'\n\n[model_providers]\n\n{CUSTOM}",
       false},
      {"CrlfLineEnds", "# top\r\nmodel = \"o3\"   # mine\r\n\r\n[tui]\r\ntheme = \"dark\"\r\n  \r\n# end\r\n",
       false,
       "# top\r\nmodel = \"o3\"   # mine\nmodel_provider = \"custom\"\n\r\n[tui]\ntheme = "
       "\"dark\"\n\n[model_providers]\n\n"
       "{CUSTOM}  \r\n# end\r\n",
       false},
      {"MultiLineValuesKeepTheirLineEnds",
       "arr = [\r\n  1, # one\r\n  2,\r\n]\r\ns = \"\"\"\r\nline\r\n\"\"\"\r\n", false,
       "arr = [\r\n  1, # one\r\n  2,\r\n]\ns = \"\"\"\r\nline\r\n\"\"\"\nmodel_provider = "
       "\"custom\"\n\n[model_providers]\n\n"
       "{CUSTOM}",
       false},
      {"ByteOrderMarkIsDropped", "\xEF\xBB\xBFmodel = \"o3\"\n", false,
       "model = \"o3\"\nmodel_provider = \"custom\"\n\n[model_providers]\n\n{CUSTOM}", false},
      {"LastLineGetsALineEnd", "[tui]\nx = 1", false,
       "model_provider = \"custom\"\n[tui]\nx = 1\n\n[model_providers]\n\n{CUSTOM}", false},
      {"LastCommentKeepsNoLineEnd", "x = 1\n\n# end", false,
       "x = 1\nmodel_provider = \"custom\"\n\n[model_providers]\n\n{CUSTOM}\n# end", false},
      {"NewRootKeysPrecedeCommentsOfFirstHeader", "# about tui\n\n[tui]\nx = 1\n", true,
       "model_provider = \"custom\"\n" + kCatalogLine +
           "model = \"{MODEL}\"\n# about tui\n\n[tui]\nx = 1\n\n"
           "[model_providers]\n\n{CUSTOM}",
       true},
      {"NewSectionsFollowTheLastSectionVisited", "[b]\nx = 1\n[a]\ny = 2\n[b.c]\nz = 3\n", false,
       "model_provider = \"custom\"\n[b]\nx = 1\n[a]\ny = 2\n\n[model_providers]\n\n{CUSTOM}[b.c]\nz = 3\n",
       false},
      {"ArraysOfTablesStay",
       "[[servers]]\nname = \"a\"\n[servers.tls]\non = true\n[[servers]]\nname = \"b\"\n", false,
       "model_provider = \"custom\"\n[[servers]]\nname = \"a\"\n[servers.tls]\non = true\n[[servers]]\nname "
       "= \"b\"\n\n"
       "[model_providers]\n\n{CUSTOM}",
       false},
      {"ProviderThatWasATableBecomesAText",
       "x = 1\n[model_provider]\nid = 1\n[model_provider.sub]\nq = 2\n[tui]\n", false,
       "x = 1\nmodel_provider = \"custom\"\n[tui]\n\n[model_providers]\n\n{CUSTOM}", false},
      {"ArrayOfCustomTablesIsReplaced",
       "[[model_providers.custom]]\nname = \"a\"\n[[model_providers.custom]]\nname = \"b\"\n[tui]\nx = 1\n",
       false, "model_provider = \"custom\"\n\n{CUSTOM}[tui]\nx = 1\n", false},
      {"RefusedPolicyAddsNothing", "model = \"o3\"\n", false,
       "model = \"o3\"\nmodel_provider = \"custom\"\n\n[model_providers]\n\n{CUSTOM}", false},
  };
}

class CodexEditTable : public ::testing::TestWithParam<Case> {};

TEST_P(CodexEditTable, GivesTheExpectedText) {
  const Case& c = GetParam();
#if defined(_WIN32)
  // The catalog line spells the test's POSIX Codex home.
  if (c.expected.find(kCatalogLine) != std::string::npos) GTEST_SKIP() << "POSIX Codex home";
#endif
  // The policy is given only when the case asks for it; on failure the error text is printed
  // before stopping.
  const auto result = run_edit(c.input, c.with_policy ? std::optional(valid_policy()) : std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->text, expand(c.expected));
  EXPECT_EQ(result->applies, c.applies);
}

// Each case name becomes its test name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CodexEditTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct Refusal {
  const char* name;
  std::string input;
  std::string_view message;
};

// Appends depth copies of '.a' after 'a', so deep_key(2) gives 'a.a.a'. The refusals use 100000 to
// make a key path that deep, which must come back as the syntax refusal.
std::string deep_key(int depth) {
  std::string key = "a";
  for (int i = 0; i < depth; ++i) key += ".a";
  return key;
}

class CodexEditRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(CodexEditRefusals, FailWithTheirText) {
  // Only the provider edit runs here. Each refusal gives one of three texts: syntax, an active
  // profile, or a providers value not written as tables.
  const auto result = apply_codex_provider(GetParam().input, kKey);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), GetParam().message);
}

// ProfileBeforeBadProviders shows the profile refusal wins when both checks would fail. A lone
// carriage return with no line feed is a syntax error.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodexEditRefusals,
    ::testing::ValuesIn(std::vector<Refusal>{
        {"NotToml", "a = \n", kCodexConfigSyntaxText},
        {"DuplicateKey", "a = 1\na = 2\n", kCodexConfigSyntaxText},
        {"TableDefinedTwice", "[a]\n[a]\n", kCodexConfigSyntaxText},
        {"LoneCarriageReturn", "a = 1\r", kCodexConfigSyntaxText},
        {"DeepKeyPath", deep_key(100000) + " = 1\n", kCodexConfigSyntaxText},
        {"DeepHeader", "[" + deep_key(100000) + "]\n", kCodexConfigSyntaxText},
        {"DeepInlineKey", "x = { " + deep_key(100000) + " = 1 }\n", kCodexConfigSyntaxText},
        {"ProfileText", "profile = \"work\"\nmodel_provider = \"custom\"\n", kCodexProfileActiveText},
        {"ProfileTable", "[profile]\nx = 1\n", kCodexProfileActiveText},
        {"ProfileDotted", "profile.x = 1\n", kCodexProfileActiveText},
        {"ProfileBeforeBadProviders", "profile = 1\nmodel_providers = 1\n", kCodexProfileActiveText},
        {"InlineProviders", "model_providers = { custom = { name = \"x\" } }\n", kCodexProvidersFormatText},
        {"EmptyInlineProviders", "model_providers = {}\n", kCodexProvidersFormatText},
        {"ArrayOfProviderTables", "[[model_providers]]\nname = \"x\"\n", kCodexProvidersFormatText},
        {"PlainProviders", "model_providers = \"custom\"\n", kCodexProvidersFormatText},
        {"ArrayProviders", "model_providers = []\n", kCodexProvidersFormatText},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// The first run places the catalog line after model_provider, and a second run over that output
// gives the same text. From an empty file the catalog line is first written before the new model
// line, and the second run moves it behind; after that, runs repeat the text.
TEST(CodexEdit, SecondRunMovesTheCatalogOnceThenStaysTheSame) {
#if defined(_WIN32)
  GTEST_SKIP() << "spells a POSIX Codex home";
#endif
  const auto policy = std::optional(valid_policy());
  const std::string input = "# mine\nmodel = \"o3\"\n\n[tui]\nx = 1\n";
  const auto first = run_edit(input, policy);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->text, expand("# mine\nmodel = \"o3\"\nmodel_provider = \"custom\"\n" + kCatalogLine +
                                "\n[tui]\nx = 1\n\n[model_providers]\n\n{CUSTOM}"));
  const auto second = run_edit(first->text, policy);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->text, expand("# mine\nmodel = \"o3\"\nmodel_provider = \"custom\"\n" + kCatalogLine +
                                 "\n[tui]\nx = 1\n\n[model_providers]\n\n{CUSTOM}"));

  // From an empty file the catalog line moves behind the model once.
  const auto a = run_edit("", policy);
  ASSERT_TRUE(a.ok());
  const auto b = run_edit(a->text, policy);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->text, expand("model_provider = \"custom\"\nmodel = \"{MODEL}\"\n" + kCatalogLine +
                            "\n[model_providers]\n\n{CUSTOM}"));
  const auto c = run_edit(b->text, policy);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->text, b->text);
  EXPECT_TRUE(c->applies);
}

// Rerunning with another home rewrites only the catalog path. The trailing slash in '/srv/codex/'
// yields a single separator, and no part of the old home remains.
TEST(CodexEdit, AnotherKeyOrHomeChangesOnlyItsLines) {
  const auto policy = std::optional(valid_policy());
  const auto first = run_edit("", policy);
  ASSERT_TRUE(first.ok());
  const auto moved = run_edit(first->text, policy, "/srv/codex/");
  ASSERT_TRUE(moved.ok());
  EXPECT_NE(moved->text.find("model_catalog_json = \"/srv/codex/quillmote-models.json\"\n"),
            std::string::npos);
  EXPECT_EQ(moved->text.find("/home/me"), std::string::npos);
}

// A key holding a double quote is written as a literal string, and one that also holds a single
// quote as a multi-line basic string. Adding a backslash as well makes it a multi-line literal
// string.
TEST(CodexEdit, KeysAreWrittenInTheFormThatHoldsThem) {
  const auto quoted = apply_codex_provider("", "sk-abc\"def-123456");
  ASSERT_TRUE(quoted.ok());
  EXPECT_NE(quoted->find("experimental_bearer_token = 'sk-abc\"def-123456'\n"), std::string::npos);
  const auto both = apply_codex_provider("", "sk-'abc\"def-123456");
  ASSERT_TRUE(both.ok());
  EXPECT_NE(both->find("experimental_bearer_token = \"\"\"sk-'abc\"def-123456\"\"\"\n"), std::string::npos);
  const auto all = apply_codex_provider("", "sk-'abc\"\\def-123456");
  ASSERT_TRUE(all.ok());
  EXPECT_NE(all->find("experimental_bearer_token = '''sk-'abc\"\\def-123456'''\n"), std::string::npos);
}

// A home with backslashes is written as a single-quoted literal, so backslashes need no escaping.
// The separator before the file name is the platform's own, hence the two expected lines.
TEST(CodexEdit, WindowsStyleCatalogPathIsALiteralString) {
  const auto result = run_edit("", std::optional(valid_policy()), "C:\\Users\\me\\.codex");
  ASSERT_TRUE(result.ok());
#ifdef _WIN32
  const std::string line = "model_catalog_json = 'C:\\Users\\me\\.codex\\quillmote-models.json'\n";
#else
  const std::string line = "model_catalog_json = 'C:\\Users\\me\\.codex/quillmote-models.json'\n";
#endif
  EXPECT_NE(result->text.find(line), std::string::npos) << result->text;
}

TEST(CodexEdit, CatalogPathText) {
#if defined(_WIN32)
  GTEST_SKIP() << "spells POSIX paths";
#endif
  EXPECT_EQ(catalog_file_path_text("/home/me/.codex"), "/home/me/.codex/quillmote-models.json");
  // A trailing slash on the home gives no doubled separator.
  EXPECT_EQ(catalog_file_path_text("/home/me/.codex/"), "/home/me/.codex/quillmote-models.json");
  EXPECT_EQ(catalog_file_path_text(std::string("/home/m\xFF\xC3/x")),
            "/home/m\xEF\xBF\xBD\xEF\xBF\xBD/x/quillmote-models.json");
  EXPECT_EQ(catalog_file_path_text(std::string("/h/\xE6\x97\xA5")), "/h/\xE6\x97\xA5/quillmote-models.json");
  EXPECT_EQ(catalog_file_path_text(std::string("/h/\xE6\x97")), "/h/\xEF\xBF\xBD/quillmote-models.json");
}

// catalog_applies returns the policy only when one is given, it is not refused, and the document
// has no model_catalog_json of its own. An unknown default model or the revision 'xyz' refuses the
// policy, and a table header of that name counts as the user's catalog.
TEST(CodexEdit, CatalogAppliesOnlyForAValidPolicyAndNoCatalogOfTheUsers) {
  const auto empty = config_sync::Document::parse("");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(catalog_applies(std::nullopt, *empty));
  EXPECT_EQ(catalog_applies(valid_policy(), *empty), valid_policy());
  auto refused = valid_policy();
  refused.default_model = "gpt-unknown";
  EXPECT_FALSE(catalog_applies(refused, *empty));
  auto bad_revision = valid_policy();
  bad_revision.revision = "xyz";
  EXPECT_FALSE(catalog_applies(bad_revision, *empty));
  const auto with_catalog = config_sync::Document::parse("[model_catalog_json]\n");
  ASSERT_TRUE(with_catalog);
  EXPECT_FALSE(catalog_applies(valid_policy(), *with_catalog));
}

// A policy with schema 2 is refused, so no catalog or model line is added. The existing model
// stays, and our earlier catalog line is still removed.
TEST(CodexEdit, RefusedPolicyLeavesModelAndRemovesOurCatalog) {
  auto refused = valid_policy();
  refused.schema = 2;
  const auto result =
      run_edit("model = \"o3\"\nmodel_catalog_json = \"/a/quillmote-models.json\"\n", refused);
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->applies);
  EXPECT_EQ(result->text,
            expand("model = \"o3\"\nmodel_provider = \"custom\"\n\n[model_providers]\n\n{CUSTOM}"));
}

// Text handed to the catalog step that does not parse is refused with kEditedConfigSyntaxText, the
// text kept for a broken edit, not the user-config syntax text.
TEST(CodexEdit, EditedTextThatDoesNotParseIsRefused) {
  const auto result = apply_model_catalog("a = ", "/home/me/.codex", valid_policy());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kEditedConfigSyntaxText);
}

}  // namespace
}  // namespace qm::config_sync
