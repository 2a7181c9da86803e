// The JSON reader, the two output forms and value equality.
#include "config_sync/json/json_text.h"

#include <gtest/gtest.h>

#include "common/unicode.h"

namespace qm::config_sync {
namespace {

// Throws instead of returning an empty value, so a case whose input fails to parse shows up as a
// test error naming the text rather than as a bad dereference.
nlohmann::json parse(const std::string& text) {
  auto value = parse_json_text(text);
  if (!value) throw std::runtime_error("not JSON: " + text);
  return *value;
}

// Pretty output indents by two spaces, sorts object names by byte order, keeps empty containers on
// one line, drops the escaped slash, writes escaped non-ASCII as raw UTF-8 and keeps control
// characters escaped.
TEST(JsonText, PrettyForm) {
  struct Case {
    std::string input;
    std::string pretty;
  };
  // Numbers keep their kind: 1.0 stays a float, 1e300 is written as 1e+300, and the largest
  // unsigned and smallest signed 64-bit integers come back exactly.
  const Case cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {"{\"b\":1,\"a\":[]}", "{\n  \"a\": [],\n  \"b\": 1\n}"},
      {"{\"z\":{\"y\":[1,{\"b\":true,\"a\":null}],\"x\":{}}}",
       "{\n  \"z\": {\n    \"x\": {},\n    \"y\": [\n      1,\n      {\n        \"a\": null,\n        \"b\": "
       "true\n"
       "      }\n    ]\n  }\n}"},
      // Byte order of names: upper case before lower case, non-ASCII last.
      {"{\"\xC3\xA9\":1,\"a\":2,\"B\":3}", "{\n  \"B\": 3,\n  \"a\": 2,\n  \"\xC3\xA9\": 1\n}"},
      {"{\"s\":\"q\\\"b\\\\n\\n\\u0001\\u00e9\\/\"}", "{\n  \"s\": \"q\\\"b\\\\n\\n\\u0001\xC3\xA9/\"\n}"},
      {"[1.0,1,-1,0.1,1e300,18446744073709551615,-9223372036854775808]",
       "[\n  1.0,\n  1,\n  -1,\n  0.1,\n  1e+300,\n  18446744073709551615,\n  -9223372036854775808\n]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_pretty_json(parse(c.input)), c.pretty) << c.input;
  }
}

// Compact output drops all whitespace between tokens and still sorts names, while whitespace
// inside a string stays as written.
TEST(JsonText, CompactForm) {
  EXPECT_EQ(to_compact_json(parse(" { \"b\" : [ 1 , 2 ] , \"a\" : { } } ")), "{\"a\":{},\"b\":[1,2]}");
  EXPECT_EQ(to_compact_json(parse("\"a b\\tc\"")), "\"a b\\tc\"");
}

// Numbers compare by value and kind: an integer never equals a float, 1.0 equals 1.00 because both
// are floats, and 0 differs from -0.0. Arrays compare in order, objects by members regardless of
// order.
TEST(JsonText, Equality) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"1.0", "1.00", true},
      {"-1", "-1.0", false},
      {"0", "-0.0", false},
      {"-5", "-5", true},
      {"18446744073709551615", "18446744073709551615", true},
      {"\"a\"", "\"a\"", true},
      {"\"a\"", "\"A\"", false},
      {"null", "false", false},
      {"true", "true", true},
      {"[1,2]", "[2,1]", false},
      {"[1,2]", "[1,2,3]", false},
      {"{\"a\":1,\"b\":[1.5]}", "{\"b\":[1.5],\"a\":1}", true},
      {"{\"a\":1}", "{\"a\":1,\"b\":1}", false},
      {"{\"a\":{\"x\":1}}", "{\"a\":{\"x\":1.0}}", false},
      {"{}", "[]", false},
      {"\"1\"", "1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_values_equal(parse(c.a), parse(c.b)), c.equal) << c.a << " vs " << c.b;
    // Each pair is checked both ways, so the equality must be symmetric.
    EXPECT_EQ(json_values_equal(parse(c.b), parse(c.a)), c.equal) << c.b << " vs " << c.a;
  }
  // Values built in code count by their value and kind alike.
  EXPECT_TRUE(json_values_equal(nlohmann::json(1), parse("1")));
  // nlohmann::json(1) holds an integer, so it differs from the parsed float 1.0.
  EXPECT_FALSE(json_values_equal(nlohmann::json(1), parse("1.0")));
  EXPECT_TRUE(json_values_equal(nlohmann::json(-3), parse("-3")));
}

// Only strict JSON is accepted: no byte order mark, trailing text, vertical tab, trailing comma,
// comment, lone surrogate escape, invalid UTF-8 or embedded NUL. Nesting is capped at 128 levels,
// and brackets inside a string do not count toward it.
TEST(JsonText, Reader) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"0", true},
      {" \t\r\n[] \t\r\n", true},
      {"", false},
      {"\xEF\xBB\xBF[]", false},
      {"[] []", false},
      {"\v[]", false},
      {"[1,]", false},
      {"/*c*/[]", false},
      {"\"\\ud800\"", false},
      {"\"\xC0\xAF\"", false},
      {std::string(128, '[') + std::string(128, ']'), true},
      {std::string(129, '[') + std::string(129, ']'), false},
      {"[\"" + std::string(200, '[') + "\"]", true},
      {std::string("{\"a\":1}\0garbage", 15), false},
      {std::string("[\"a\0b\"]", 7), false},
      {"{\"a\":1,\"a\":2}", true},  // a repeated name keeps its last value
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json_text(c.text).has_value(), c.accepted) << c.text.substr(0, 40);
  }
}

// Any well-formed UTF-8 passes, an embedded NUL included; each false case is a malformed,
// truncated or out-of-range byte sequence.
TEST(JsonText, Utf8) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xE4\xB8\xAD\xE6\x96\x87", true},
      {"\xF0\x9F\x98\x80", true},
      {std::string("a\0b", 3), true},
      {"\xFF", false},
      {"\xC3", false},
      {"\xC0\x80", false},
      {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\x80", false},
      {"gbk \xD6\xD0\xCE\xC4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::is_valid_utf8(c.bytes), c.valid) << c.bytes;
  }
}

}  // namespace
}  // namespace qm::config_sync
