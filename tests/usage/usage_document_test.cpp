// The strict reading of the usage service's answer.
#include <string>

#include <gtest/gtest.h>

#include "usage/usage_document.h"

namespace qm::usage {
namespace {

// bytes is the body handed to parse_usage_document; parses says whether a value is expected.
struct ParseCase {
  const char* name;
  std::string bytes;
  bool parses;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

// The body must hold exactly one JSON value.
TEST_P(ParseTest, AcceptsExactlyOneJsonValue) {
  EXPECT_EQ(parse_usage_document(GetParam().bytes).has_value(), GetParam().parses);
}

// Only space, tab, CR and LF may surround the value. A form feed, a vertical tab, a NUL anywhere,
// a second value, a trailing comma, a byte order mark, comments, single quotes, NaN and leading
// zeros are all rejected. The NUL cases pass explicit lengths (17, 24 and 11) so the string keeps
// the bytes after the NUL. A number that overflows a double is rejected, as 1e400 or a 1 followed
// by 400 zeros does, while a 30-digit integer and the underflowing 1e-400 parse. Invalid UTF-8 and
// a lone surrogate escape are rejected, and root arrays and scalars parse.
const ParseCase kParseCases[] = {
    {"Object", R"({"isValid":true})", true},
    {"TrailingLineFeed", "{\"isValid\":true}\n", true},
    {"SurroundingWhiteSpace", " \t\r\n{\"isValid\":true} \t\r\n", true},
    {"Empty", "", false},
    {"OnlyWhiteSpace", " \n", false},
    {"TrailingLetter", "{\"isValid\":true}x", false},
    {"TrailingNul", std::string("{\"isValid\":true}\0", 17), false},
    {"NulThenGarbage", std::string("{\"isValid\":true}\0garbage", 24), false},
    {"NulInString", std::string("{\"x\":\"a\0b\"}", 11), false},
    {"TrailingFormFeed", "{\"isValid\":true}\f", false},
    {"TrailingVerticalTab", "{\"isValid\":true}\v", false},
    {"SecondValue", "{\"isValid\":true} {}", false},
    {"TrailingComma", "{\"isValid\":true},", false},
    {"ExponentTooLarge", R"({"isValid":true,"balance":1e400})", false},
    {"NegativeExponentTooLarge", R"({"isValid":true,"x":[-1e400]})", false},
    {"DeepExponentTooLarge", R"({"isValid":true,"a":{"b":[1,2,{"c":2.5E+400}]}})", false},
    {"IntegerTooLargeForDouble", std::string("{\"x\":1") + std::string(400, '0') + "}", false},
    {"HugeIntegerStillADouble", R"({"x":123456789012345678901234567890})", true},
    {"Underflow", R"({"x":1e-400})", true},
    {"InvalidUtf8InString", "{\"x\":\"\xC3\x28\"}", false},
    {"ValidUtf8InString", "{\"x\":\"\xE6\x97\xA5\"}", true},
    {"LoneSurrogateEscape", R"({"x":"\ud800"})", false},
    {"ByteOrderMark", "\xEF\xBB\xBF{\"isValid\":true}", false},
    {"Comment", "{\"isValid\":true}/* */", false},
    {"SingleQuotes", "{'isValid':true}", false},
    {"NaNLiteral", R"({"x":NaN})", false},
    {"LeadingZero", R"({"x":01})", false},
    {"RootArray", "[1,2]", true},
    {"RootScalar", "true", true},
};

// The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Bodies, ParseTest, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

struct ValidityCase {
  const char* name;
  const char* document;
  bool valid;
};

class ValidityTest : public ::testing::TestWithParam<ValidityCase> {};

// Every document here parses; only the verdict on isValid differs.
TEST_P(ValidityTest, OnlyBooleanTrueCounts) {
  auto document = parse_usage_document(GetParam().document);
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(usage_document_is_valid(*document), GetParam().valid);
}

// isValid must be the JSON boolean true, spelled in exactly that case, on a root object. Text, 1,
// null, a different case or a wrapping array do not count. When the name repeats, the last value
// wins, so true followed by false is invalid.
const ValidityCase kValidityCases[] = {
    {"True", R"({"isValid":true})", true},
    {"False", R"({"isValid":false})", false},
    {"Missing", R"({"balance":1})", false},
    {"Text", R"({"isValid":"true"})", false},
    {"One", R"({"isValid":1})", false},
    {"Null", R"({"isValid":null})", false},
    {"OtherCase", R"({"isvalid":true})", false},
    {"RootArray", R"([{"isValid":true}])", false},
    {"RootTrue", "true", false},
    {"RepeatedNameKeepsLast", R"({"isValid":true,"isValid":false})", false},
};

INSTANTIATE_TEST_SUITE_P(Documents, ValidityTest, ::testing::ValuesIn(kValidityCases),
                         [](const ::testing::TestParamInfo<ValidityCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qm::usage
