/*
 * Checks parse_strict_json, which builds nlohmann::json values under StrictJsonRules, together
 * with the passes_json_front byte check. A byte order mark or any NUL byte is refused, and a
 * document is one value with JSON whitespace only. Nesting is capped at kMaxJsonDepth or at a
 * rule's own depth, and repeated names are refused or keep the last value. Built values must match
 * the library's, number kinds included, and numbers must read and print the same under a locale
 * whose decimal point differs.
 */
#include "common/strict_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/strict_json_reader.h"
#include "support/foreign_numeric_locale.h"
#include "support/json_event_log.h"

namespace qm {
namespace {

// nested(2) is [[]], a valid document two levels deep.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(StrictJson, FrontRefusesAByteOrderMarkAndNulBytesAnywhere) {
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
  };
  // Explicit lengths keep each NUL, and the bytes after it, inside the string.
  const Case cases[] = {
      {"plain", "{\"a\":1}", true},
      {"byte_order_mark", "\xEF\xBB\xBF{\"a\":1}", false},
      {"nul_first", std::string("\0{\"a\":1}", 8), false},
      {"nul_then_garbage", std::string("{\"a\":1}\0garbage", 15), false},
      {"nul_last", std::string("{\"a\":1}\0", 8), false},
      {"nul_in_string", std::string("[\"a\0b\"]", 7), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passes_json_front(c.bytes), c.accepted) << c.name;
    EXPECT_EQ(parse_strict_json(c.bytes).has_value(), c.accepted) << c.name;
  }
}

TEST(StrictJson, OneValueWithJsonWhitespaceOnly) {
  EXPECT_TRUE(parse_strict_json(" \t\r\n[1] \r\n").has_value());
  EXPECT_FALSE(parse_strict_json("").has_value());
  EXPECT_FALSE(parse_strict_json("[1] [2]").has_value());
  // Form feed is not JSON whitespace, and comments are refused; 1e999 is too large for a double.
  EXPECT_FALSE(parse_strict_json("\f[1]").has_value());
  EXPECT_FALSE(parse_strict_json("/*c*/[1]").has_value());
  EXPECT_FALSE(parse_strict_json("1e999").has_value());
}

TEST(StrictJson, NestingStopsAtTheLimit) {
  EXPECT_TRUE(parse_strict_json(nested(128)).has_value());
  EXPECT_FALSE(parse_strict_json(nested(129)).has_value());
  // The first rule field sets the limit: at 127, 127 levels pass and 128 fail, while by default
  // 128 levels pass.
  EXPECT_TRUE(parse_strict_json(nested(127), StrictJsonRules{127, false}).has_value());
  EXPECT_FALSE(parse_strict_json(nested(128), StrictJsonRules{127, false}).has_value());
  // Brackets inside strings are text.
  EXPECT_TRUE(parse_strict_json("[\"" + std::string(300, '[') + "\"]").has_value());
  // A long run of openings is refused at the limit, not read to its end.
  EXPECT_FALSE(parse_strict_json(std::string(8 * 1024 * 1024, '[')).has_value());
}

TEST(StrictJson, RepeatedNamesAreRefusedOrKeepTheirLastValue) {
  const std::string text = R"({"a":1,"b":{"c":2,"c":3},"a":4})";
  EXPECT_FALSE(parse_strict_json(text, StrictJsonRules{kMaxJsonDepth, true}).has_value());
  std::optional<nlohmann::json> kept = parse_strict_json(text, StrictJsonRules{kMaxJsonDepth, false});
  ASSERT_TRUE(kept.has_value());
  // The last value wins at each level: a becomes 4 and the inner c becomes 3.
  EXPECT_EQ(*kept, nlohmann::json::parse(R"({"a":4,"b":{"c":3}})"));
}

TEST(StrictJson, BuildsTheSameValueAsTheLibrary) {
  const std::string text =
      R"({"u":18446744073709551615,"i":-5,"f":1.5,"z":0,"m":-0.0,"s":"\u4e2d\n","n":null,"t":true,)"
      R"("a":[[],{},[1,[2,{"x":[3]}]]]})";
  std::optional<nlohmann::json> built = parse_strict_json(text);
  ASSERT_TRUE(built.has_value());
  const nlohmann::json library = nlohmann::json::parse(text);
  EXPECT_EQ(*built, library);
  // dump also tells -0.0 from 0.0, which == treats as equal.
  EXPECT_EQ(built->dump(), library.dump());
  EXPECT_TRUE((*built)["u"].is_number_unsigned());
  EXPECT_TRUE((*built)["i"].is_number_integer());
  EXPECT_TRUE((*built)["f"].is_number_float());
}

// The toolkit sets the locale from the environment; JSON numbers read and write the same in
// every one, also where the decimal point is not ".".
TEST(StrictJson, NumbersReadAndWriteTheSameInALocaleWithAnotherDecimalPoint) {
  struct Case {
    const char* text;
    double value;
  };
  // 1e-400 lies below the smallest double and reads as zero with its sign kept, so -1e-400 is
  // -0.0; signbit checks that, since -0.0 == 0.
  const Case cases[] = {{"12.75", 12.75},       {"-0.5e1", -5},
                        {"1.5E+3", 1500},       {"2.5e-3", 0.0025},
                        {"1e-400", 0},          {"-1e-400", -0.0},
                        {"4.9e-324", 4.9e-324}, {"18446744073709551616", 18446744073709551616.0}};
  testing::ForeignNumericLocale locale;
  // When no locale with another decimal point can be set, the test is skipped with the reason
  // given.
  if (!locale.active()) GTEST_SKIP() << locale.reason();
  for (const Case& c : cases) {
    const std::optional<nlohmann::json> read = parse_strict_json(std::string("[") + c.text + "]");
    ASSERT_TRUE(read.has_value()) << c.text;
    EXPECT_EQ((*read)[0].get<double>(), c.value) << c.text;
    EXPECT_EQ(std::signbit((*read)[0].get<double>()), std::signbit(c.value)) << c.text;
    const test::JsonEventLog ours = test::events_of_our_reader(c.text);
    ASSERT_TRUE(ours.accepted) << c.text;
    // The library's dump of the same double must read back to identical events.
    EXPECT_EQ(ours, test::events_of_our_reader(nlohmann::json(c.value).dump())) << c.text;
  }
  EXPECT_FALSE(parse_strict_json("1e400").has_value());
  // A value just above the largest finite double is refused, like 1e400.
  EXPECT_FALSE(parse_strict_json("-1.7976931348623159e308").has_value());
  EXPECT_EQ(nlohmann::json(12.75).dump(), "12.75");
  EXPECT_EQ(parse_strict_json(R"({"usage":12.75})")->dump(), R"({"usage":12.75})");
}

}  // namespace
}  // namespace qm
