// How texts and keys are written, and that each written form reads back as the same text.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <toml++/toml.h>

#include "config_sync/toml/toml_strings.h"

namespace qm::config_sync {
namespace {

using detail::render_key;
using detail::render_string;

// One row of the table: the input text and the exact TOML text that render_string must return for
// it.
struct FormCase {
  std::string text;
  std::string written;
};

class StringForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(StringForms, FirstFormThatHoldsTheText) {
  EXPECT_EQ(render_string(GetParam().text), GetParam().written);
}

// The cases set the order of choice: a basic string when nothing needs escaping, a literal string
// when the text has a backslash or double quote, a multi-line basic string when a single quote
// meets a double quote or a line feed, a multi-line literal when a backslash meets a single quote,
// and a fully escaped basic string last, as for "'a' ''' \". Readers drop a line feed right after
// opening triple quotes, so a text with line feeds gets one there. A carriage return is escaped
// even in multi-line form.
INSTANTIATE_TEST_SUITE_P(Cases, StringForms,
                         ::testing::ValuesIn(std::vector<FormCase>{
                             {"", "\"\""},
                             {"plain text\twith tab", "\"plain text\twith tab\""},
                             {"\xE4\xB8\xAD\xE6\x96\x87", "\"\xE4\xB8\xAD\xE6\x96\x87\""},
                             {"C:\\Users\\me\\.codex\\quillmote-models.json",
                              "'C:\\Users\\me\\.codex\\quillmote-models.json'"},
                             {"say \"hi\"", "'say \"hi\"'"},
                             {"it's \"x\"", "\"\"\"it's \"x\"\"\"\""},
                             {"two\nlines", "\"\"\"\ntwo\nlines\"\"\""},
                             {"\nstarts with a line feed", "\"\"\"\n\nstarts with a line feed\"\"\""},
                             {"ends in \"\"", "'ends in \"\"'"},
                             {"'quote' \"\"", "\"\"\"'quote' \"\"\"\"\""},
                             {"back\\slash 'and' quote", "'''back\\slash 'and' quote'''"},
                             {"back\\slash\nand line", "'''\nback\\slash\nand line'''"},
                             {"three \"\"\" 'x'", "'''three \"\"\" 'x''''"},
                             {"'a' ''' \\", "\"'a' ''' \\\\\""},
                             {"cr\r\n", "\"\"\"\ncr\\r\n\"\"\""},
                             {"nul\x01 del\x7F \"q\" \\", "\"nul\\u0001 del\\u007F \\\"q\\\" \\\\\""},
                             {"bell\b\f", "\"bell\\b\\f\""},
                         }),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// Keys stay bare only when they are non-empty and made of letters, digits, '-' and '_'. A dot
// would be read as a path, so "a.b" is quoted. Keys cannot span lines, so a line feed forces the
// escaped basic form.
TEST(StringForms, KeysAreBareWhenTheyCanBe) {
  EXPECT_EQ(render_key("model_providers"), "model_providers");
  EXPECT_EQ(render_key("a-B_9"), "a-B_9");
  EXPECT_EQ(render_key(""), "\"\"");
  EXPECT_EQ(render_key("a.b"), "\"a.b\"");
  EXPECT_EQ(render_key("say \"x\""), "'say \"x\"'");
  EXPECT_EQ(render_key("it's \"x\"\n"), "\"it's \\\"x\\\"\\n\"");
}

// Every text written as a value and as a key reads back unchanged through an independent parser.
TEST(StringForms, RandomTextsReadBack) {
  std::mt19937 rng(20240611);
  // The two-byte UTF-8 pair sits last, and picks run only to size minus one. With 20 bytes, pick
  // 18 stands for the whole pair and byte 19 is never drawn alone, so no text splits the sequence.
  const std::string alphabet = std::string("ab '\"\\\n\t\r\x01\x7F#=[]{}.") + "\xC3\xA9";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = static_cast<int>(rng() % 12);
    for (int i = 0; i < length; ++i) {
      const std::size_t pick = rng() % (alphabet.size() - 1);
      if (pick == alphabet.size() - 2) {
        text += "\xC3\xA9";
      } else {
        text += alphabet[pick];
      }
    }
    // Key and value are both written from the same text, so one lookup by that text checks both
    // forms. A size other than one, or a lookup miss, means the key was read as something else,
    // such as a dotted path.
    const std::string doc = render_key(text) + " = " + render_string(text) + "\n";
    try {
      const auto table = toml::parse(doc);
      ASSERT_EQ(table.size(), 1u) << doc;
      const auto* value = table.get(text);
      ASSERT_NE(value, nullptr) << doc;
      ASSERT_TRUE(value->is_string()) << doc;
      EXPECT_EQ(value->as_string()->get(), text) << doc;
    } catch (const toml::parse_error& e) {
      ADD_FAILURE() << "not read back: " << doc << " (" << e.description() << ")";
    }
  }
}

}  // namespace
}  // namespace qm::config_sync
