// The document editor's own interface: what it finds at the root, and what each edit writes.
#include <gtest/gtest.h>

#include "config_sync/toml/toml_document.h"
#include "support/foreign_numeric_locale.h"

namespace qm::config_sync {
namespace {

// A text that fails to parse is recorded as a failure, and an empty document is returned so the
// rest of the test still runs.
Document parsed(std::string_view text) {
  auto doc = Document::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return doc ? std::move(*doc) : std::move(*Document::parse(""));
}

// Rendering without edits must give back every byte, including odd spacing, comments inside
// arrays, dates, hex numbers and multi-line strings.
TEST(TomlDocument, RendersAnUntouchedDocumentAsRead) {
  const std::vector<std::string> texts = {
      "",
      "# only a comment",
      "\n\n  \n",
      "a = 1\n",
      "  a   =   'x'   # c\n\n[ t . \"u\" ]  # h\n\tb.c = [\n  1, # one\n  2 ]\n",
      "[[x]]\n[x.y]\n[[x]]\nd = 1979-05-27 07:32:00Z\nf = -inf\nh = 0xDEAD_BEEF\n",
      "s = \"\"\"\na \\\n  b\"\"\"\nl = '''\n\\x'''''\nt = { a = 1, b = { c = \"}\" } }\n",
  };
  for (const auto& text : texts) EXPECT_EQ(parsed(text).render(), text);
}

// The byte-order mark is dropped, and key/value and header lines end in a bare line feed even when
// read with CR LF. Comment and whitespace-only lines keep their CR LF. A header at the very end
// gains a line feed.
TEST(TomlDocument, NormalisesOnlyKeyValueAndHeaderLineEnds) {
  EXPECT_EQ(parsed("\xEF\xBB\xBF# c\r\n\r\na = 1 # x\r\n[t]\r\n  \r\n").render(),
            "# c\r\n\r\na = 1 # x\n[t]\n  \r\n");
  EXPECT_EQ(parsed("[t]").render(), "[t]\n");
}

// Each text breaks one rule: a key with no value, a repeated key or table, two pairs on one line,
// an unknown escape, a header for a path a dotted key already made, a byte that is not UTF-8, a
// lone carriage return, and a one-digit hour.
TEST(TomlDocument, RefusesWhatIsNotTomlOne) {
  for (const char* text : {"a", "a = 1\na = 2", "[a]\n[a]", "a = 1 b = 2", "a = \"\\q\"", "a.b = 1\n[a.b]",
                           "\xFF = 1", "a = 1\r", "k = 1979-05-27 7:32:00Z"}) {
    EXPECT_FALSE(Document::parse(text).has_value()) << text;
  }
}

struct KindCase {
  const char* text;
  EntryKind kind;
};

// Only the root section counts, so k under [t] is missing. A dotted key or any header below k,
// even [[k.x]], makes k a table, and an inline table is told apart from a header table.
TEST(TomlDocument, TellsWhatARootKeyHolds) {
  const std::vector<KindCase> cases = {
      {"", EntryKind::kMissing},
      {"[t]\nk = 1", EntryKind::kMissing},
      {"k = 'x'", EntryKind::kString},
      {"\"k\" = \"\"\"\nx\"\"\"", EntryKind::kString},
      {"k = 1", EntryKind::kOtherValue},
      {"k = [1]", EntryKind::kOtherValue},
      {"k = {}", EntryKind::kInlineTable},
      {"[k]", EntryKind::kTable},
      {"[k.x]", EntryKind::kTable},
      {"k.x = 1", EntryKind::kTable},
      {"[[k]]", EntryKind::kArrayOfTables},
      {"[[k.x]]", EntryKind::kTable},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text).root_kind("k"), c.kind) << c.text;
}

TEST(TomlDocument, DecodesRootTexts) {
  EXPECT_EQ(parsed("k = \"a\\\\b\\u00e9\\\"\"").root_string("k"), "a\\b\xC3\xA9\"");
  EXPECT_EQ(parsed("k = 'C:\\x'").root_string("k"), "C:\\x");
  // The line break after the opening quotes is dropped, and a line-ending backslash swallows the
  // break and the spaces after it, giving "ab c".
  EXPECT_EQ(parsed("k = \"\"\"\r\nab \\\r\n   c\"\"\"").root_string("k"), "ab c");
  EXPECT_EQ(parsed("k = '''\nq'''''").root_string("k"), "q''");
  EXPECT_EQ(parsed("k = 1").root_string("k"), std::nullopt);
  EXPECT_EQ(parsed("k = 'x'").root_string("missing"), std::nullopt);
}

// Removal takes the key's line with the comment and blank lines just above it. For a dotted root
// key it also takes each [k.…] section with its preceding comment, and leaves other sections
// alone.
TEST(TomlDocument, RemovingARootKeyTakesItsLinesAndSections) {
  auto doc = parsed("a = 1\n\n# about k\nk = 2 # x\nb = 3\n# about t\n[m.t]\nz = 1\n[u]\n");
  EXPECT_TRUE(doc.remove_root("k"));
  EXPECT_FALSE(doc.remove_root("k"));
  EXPECT_EQ(doc.render(), "a = 1\nb = 3\n# about t\n[m.t]\nz = 1\n[u]\n");
  EXPECT_TRUE(doc.remove_root("a"));
  EXPECT_EQ(doc.render(), "b = 3\n# about t\n[m.t]\nz = 1\n[u]\n");
  EXPECT_FALSE(doc.remove_root("zz"));
  auto other = parsed("k.a = 1\nb = 2\n# about t\n[k.t]\nz = 1\n[u]\n");
  EXPECT_TRUE(other.remove_root("k"));
  EXPECT_EQ(other.render(), "b = 2\n[u]\n");
  EXPECT_EQ(other.root_kind("k"), EntryKind::kMissing);
}

// A replaced value keeps the text up to the key but loses its old spacing and trailing comment.
// Keys not yet present are appended after the last root line.
TEST(TomlDocument, SettingARootValue) {
  auto doc = parsed("# c\n  k  =  1  # old\nb = 2\n");
  doc.set_root_value("k", std::string("v"));
  doc.set_root_value("n", true);
  doc.set_root_value("q", std::string("it's"));
  EXPECT_EQ(doc.render(), "# c\n  k  = \"v\"\nb = 2\nn = true\nq = \"it's\"\n");
  EXPECT_EQ(doc.root_string("k"), "v");
  EXPECT_EQ(doc.root_kind("n"), EntryKind::kOtherValue);
}

// A subtable is written only under a header table. An inline table, an array of tables or a
// missing key leave the text unchanged, and a new header follows a blank line with non-bare names
// quoted.
TEST(TomlDocument, SubtablesNeedATable) {
  auto doc = parsed("p = {}\n[[q]]\n");
  EXPECT_FALSE(doc.set_subtable("p", "c", {{"x", true}}));
  EXPECT_FALSE(doc.set_subtable("q", "c", {{"x", true}}));
  EXPECT_FALSE(doc.set_subtable("missing", "c", {{"x", true}}));
  EXPECT_EQ(doc.render(), "p = {}\n[[q]]\n");
  EXPECT_TRUE(doc.add_root_table("t"));
  EXPECT_FALSE(doc.add_root_table("t"));
  EXPECT_TRUE(doc.set_subtable("t", "a b", {{"x", std::string("y")}, {"bad key", false}}));
  EXPECT_EQ(doc.render(), "p = {}\n[[q]]\n\n[t]\n\n[t.\"a b\"]\nx = \"y\"\n\"bad key\" = false\n");
}

// With only a comment present, the header goes in front of it.
TEST(TomlDocument, NewTableInAnEmptyDocumentHasNoBlankLineBefore) {
  auto doc = parsed("# just this");
  EXPECT_TRUE(doc.add_root_table("t"));
  EXPECT_EQ(doc.render(), "[t]\n# just this");
}

TEST(TomlDocument, ManyRootKeysAreFoundQuickly) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  auto doc = parsed(text);
  EXPECT_EQ(doc.root_kind("k150"), EntryKind::kOtherValue);
  EXPECT_TRUE(doc.remove_root("k3"));
  EXPECT_EQ(doc.root_kind("k3"), EntryKind::kMissing);
  EXPECT_EQ(doc.root_kind("k199"), EntryKind::kOtherValue);
  doc.set_root_value("k199", std::string("x"));
  EXPECT_EQ(doc.root_string("k199"), "x");
}

// The toolkit sets the locale from the environment; a configuration with fractional numbers
// reads and is written back the same also where the decimal point is not ".".
TEST(TomlDocument, ReadsAndWritesNumbersTheSameWhereTheDecimalPointIsNotADot) {
  // Without such a locale the test is skipped. A fraction, an exponent and an underscore must all
  // come back byte for byte.
  testing::ForeignNumericLocale locale;
  if (!locale.active()) GTEST_SKIP() << locale.reason();
  const std::string text = "ratio = 12.75\nsmall = 2.5e-3\n[t]\nlarge = 1_000.5\n";
  EXPECT_EQ(parsed(text).render(), text);
}

}  // namespace
}  // namespace qm::config_sync
