// The shared UTF-8/UTF-16 helpers: validity, repair, and the conversions.
#include "common/unicode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm::unicode {
namespace {

// U+FFFD as UTF-8.
const std::string kFffd(kReplacementUtf8);

// One row: the bytes, whether they are valid UTF-8, and what to_valid_utf8 makes of them.
struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string repaired;  // what to_valid_utf8 gives
};

// Repair writes one U+FFFD per maximal subpart. A sequence cut short after a good start gives one,
// while each byte that cannot begin or continue a valid sequence gives its own. So the overlong
// and surrogate rows give one per byte, and the truncated-before-a-whole-sequence row gives one
// and then keeps the whole sequence.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", true, ""},
    {"ASCII", "plain", true, "plain"},
    {"NUL byte", std::string("a\0b", 3), true, std::string("a\0b", 3)},
    {"two bytes", "\xC3\xA9", true, "\xC3\xA9"},
    {"three bytes", "\xE4\xB8\xAD\xE6\x96\x87", true, "\xE4\xB8\xAD\xE6\x96\x87"},
    {"four bytes", "\xF0\x9F\x98\x80x", true, "\xF0\x9F\x98\x80x"},
    {"last before the surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
    {"first after the surrogates", "\xEE\x80\x80", true, "\xEE\x80\x80"},
    {"largest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    {"lone continuation byte", "\x80", false, kFffd},
    {"byte never in UTF-8", "\xFF", false, kFffd},
    {"lead byte past U+10FFFF", "\xF5\x80\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
    {"overlong two bytes", "\xC0\x80", false, kFffd + kFffd},
    {"overlong two bytes, C1", "\xC1\xBF", false, kFffd + kFffd},
    {"overlong three bytes", "\xE0\x80\xAF", false, kFffd + kFffd + kFffd},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, kFffd + kFffd + kFffd + kFffd},
    {"encoded surrogate", "\xED\xA0\x80", false, kFffd + kFffd + kFffd},
    {"past U+10FFFF", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
    {"truncated two bytes at the end", "\xC3", false, kFffd},
    {"truncated three bytes at the end", "\xE4\xBD", false, kFffd},
    {"truncated four bytes at the end", "\xF0\x9F\x98", false, kFffd},
    {"truncated before ASCII", "\xF0\x9F\x98x", false, kFffd + "x"},
    {"truncated before a whole sequence", "\xE4\xBD\xE4\xBD\xA0", false, kFffd + "\xE4\xBD\xA0"},
    {"GBK text", "gbk \xD6\xD0\xCE\xC4", false, "gbk " + kFffd + kFffd + kFffd + kFffd},
    // The example of maximal subparts Unicode gives for U+FFFD substitution.
    {"maximal subparts", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
     "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"},
};

class Utf8Table : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Table, ValidityRepairAndStrictConversionAgree) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  EXPECT_EQ(to_valid_utf8(c.bytes), c.repaired);
  // Repaired text must pass the validator, for valid input too.
  EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.bytes)));
  const std::optional<std::u16string> units = utf8_to_utf16(c.bytes);
  // Strict conversion succeeds exactly for valid input, and converting back must give the original
  // bytes, NUL included.
  ASSERT_EQ(units.has_value(), c.valid);
  if (units) {
    EXPECT_EQ(utf16_to_utf8(*units), c.bytes);
  }
}

// Parameter names allow only ASCII letters and digits, so other characters become '_': truncated
// two bytes at the end becomes truncated_two_bytes_at_the_end.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Table, ::testing::ValuesIn(kUtf8Cases), [](const auto& info) {
  std::string name;
  for (const char ch : std::string(info.param.name)) {
    name += (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ? ch : '_';
  }
  return name;
});

struct AppendCase {
  char32_t code_point;
  std::string bytes;
};

TEST(AppendUtf8, WritesTheShortestFormAndReplacesNonScalars) {
  // The byte length changes at 0x80, 0x800 and 0x10000. 0xD800 to 0xDFFF are surrogates and
  // 0x110000 upward is past Unicode, so these are not scalar values and become U+FFFD.
  const AppendCase cases[] = {
      {0x00, std::string(1, '\0')},
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x4E2D, "\xE4\xB8\xAD"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xD800, kFffd},
      {0xDFFF, kFffd},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, kFffd},
      {0xFFFFFFFF, kFffd},
  };
  for (const AppendCase& c : cases) {
    // Starting from x checks that append_utf8 appends rather than overwrites.
    std::string out = "x";
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<unsigned long>(c.code_point);
  }
}

TEST(AppendUtf8, EveryScalarValueRoundTripsThroughUtf16) {
  std::string all;
  std::size_t expected_units = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Jumps over the surrogate range; 0xE000 is appended in the same pass.
    if (cp == 0xD800) cp = 0xE000;
    append_utf8(all, cp);
    // Code points below 0x10000 take one UTF-16 unit and those above take a pair: 63488 + 2 ×
    // 1048576 = 2160640 units.
    expected_units += cp < 0x10000 ? 1 : 2;
  }
  EXPECT_TRUE(is_valid_utf8(all));
  // Compared without printing: a mismatch would dump megabytes.
  EXPECT_TRUE(to_valid_utf8(all) == all);
  const std::optional<std::u16string> units = utf8_to_utf16(all);
  ASSERT_TRUE(units.has_value());
  EXPECT_EQ(units->size(), expected_units);
  EXPECT_TRUE(utf16_to_utf8(*units) == all);
  // Lossy conversion of valid UTF-16 must equal the strict conversion.
  EXPECT_TRUE(utf16_to_utf8_lossy(*units) == all);
}

struct Utf16Case {
  const char* name;
  std::u16string units;
  std::optional<std::string> strict;  // utf16_to_utf8
  std::string lossy;                  // utf16_to_utf8_lossy
};

TEST(Utf16ToUtf8, StrictRefusesAndLossyReplacesUnpairedSurrogates) {
  // Strict conversion gives no value for any unpaired surrogate. Lossy conversion writes U+FFFD
  // for each unpaired unit and still joins a later valid pair, as in high, then a pair.
  const Utf16Case cases[] = {
      {"empty", u"", "", ""},
      {"ASCII", u"ab", "ab", "ab"},
      {"NUL unit", std::u16string(u"a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
      {"BMP", u"\u4E2D\uFFFF", "\xE4\xB8\xAD\xEF\xBF\xBF", "\xE4\xB8\xAD\xEF\xBF\xBF"},
      {"pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"high at the end", {u'a', 0xD83D}, std::nullopt, "a" + kFffd},
      {"high before a letter", {0xD83D, u'a'}, std::nullopt, kFffd + "a"},
      {"two highs", {0xD83D, 0xD83D}, std::nullopt, kFffd + kFffd},
      {"low alone", {0xDE00, u'a'}, std::nullopt, kFffd + "a"},
      {"low before high", {0xDE00, 0xD83D}, std::nullopt, kFffd + kFffd},
      {"high, then a pair", {0xD83D, 0xD83D, 0xDE00}, std::nullopt, kFffd + "\xF0\x9F\x98\x80"},
  };
  for (const Utf16Case& c : cases) {
    EXPECT_EQ(utf16_to_utf8(c.units), c.strict) << c.name;
    EXPECT_EQ(utf16_to_utf8_lossy(c.units), c.lossy) << c.name;
  }
}

TEST(Utf8ToUtf16, GivesSurrogatePairsPastTheBasicPlane) {
  EXPECT_EQ(utf8_to_utf16("a\xE4\xB8\xAD\xF0\x9F\x98\x80"), std::u16string({u'a', 0x4E2D, 0xD83D, 0xDE00}));
  // The largest code point gives 0xDBFF 0xDFFF, the top of both surrogate ranges, and empty input
  // gives an empty result.
  EXPECT_EQ(utf8_to_utf16("\xF4\x8F\xBF\xBF"), std::u16string({0xDBFF, 0xDFFF}));
  EXPECT_EQ(utf8_to_utf16(""), std::u16string());
}

}  // namespace
}  // namespace qm::unicode
