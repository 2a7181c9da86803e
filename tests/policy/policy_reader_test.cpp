// The strict policy reader: which documents it takes and what it makes of them.
#include <gtest/gtest.h>

#include <cmath>

#include "policy/policy_reader.h"
#include "policy/policy_validation.h"
#include "policy_documents.h"

namespace qm::policy {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::valid_document;
using test::valid_text;

// The valid document with one member's value replaced by raw JSON text.
std::string with_raw(const std::string& member, const std::string& raw) {
  ordered_json doc = valid_document();
  doc[member] = "@@RAW@@";
  std::string text = doc.dump();
  // The quoted placeholder is 9 characters, so exactly it is swapped for raw, letting tests insert
  // text the JSON library would never write, such as bad UTF-8 or repeated members.
  text.replace(text.find("\"@@RAW@@\""), 9, raw);
  return text;
}

std::string without(const std::string& member) {
  // Removes one member, leaving the other five in declared order.
  ordered_json doc = valid_document();
  doc.erase(member);
  return doc.dump();
}

// The six values in declared order, as the array form.
std::string array_form(int count) {
  ordered_json doc = valid_document();
  json arr = json::array();
  // Each value passes through dump and parse to move from ordered_json into plain json; values
  // come out in declared order, schema first.
  for (auto& [k, v] : doc.items()) arr.push_back(json::parse(v.dump()));
  while (static_cast<int>(arr.size()) > count) arr.erase(arr.size() - 1);
  while (static_cast<int>(arr.size()) < count) arr.push_back("extra");
  // Extra places are filled with the string "extra", so 7 gives the six values and one unexpected
  // element.
  return arr.dump();
}

// A catalog nested so that the deepest array is at level `levels` of the document.
std::string nested_catalog(int levels) {
  // Level 1 is the policy object, level 2 the catalog's own array.
  std::string inner(levels - 1, '[');
  // For 127 levels this is 126 opening and 126 closing brackets; with the policy object at level
  // 1, the innermost empty array sits at level 127.
  inner += std::string(levels - 1, ']');
  return with_raw("catalog", inner);
}

// accepted says whether deserialize_policy must return a value for text.
struct Case {
  const char* name;
  std::string text;
  bool accepted;
};

TEST(PolicyReader, AcceptsAndRejectsDocuments) {
  // Accepted forms are an object with exactly the six members in any order, or an array of exactly
  // six values in declared order; space, tab, CR and LF may surround it, but form feed, NUL, a
  // byte-order mark or comments may not.
  const std::string valid = valid_text();
  // Schema must be a plain unsigned integer from 0 to 4294967295, with no sign, fraction or
  // exponent; the four text fields must be strings, empty ones included; the catalog may be any
  // JSON value within well-formed UTF-8, paired surrogates, 127 levels and numbers a double can
  // hold.
  const std::vector<Case> cases = {
      {"object form", valid, true},
      {"array form", array_form(6), true},
      {"members in another order",
       R"({"revision":")" + std::string(64, 'a') +
           R"(","catalog":null,"default_model":"","codex_base_url":"","service_url":"","schema":1})",
       true},
      {"whitespace around", " \t\r\n" + valid + " \t\r\n", true},
      {"trailing line feed", valid + "\n", true},
      {"schema 0", with_raw("schema", "0"), true},
      {"schema 2", with_raw("schema", "2"), true},
      {"schema at the maximum", with_raw("schema", "4294967295"), true},
      {"empty strings", with_raw("revision", R"("")"), true},
      {"catalog null", with_raw("catalog", "null"), true},
      {"catalog array", with_raw("catalog", "[1,2]"), true},
      {"catalog string", with_raw("catalog", R"("x")"), true},
      {"catalog with a repeated member", with_raw("catalog", R"({"a":1,"a":2})"), true},
      {"nesting of 127 levels", nested_catalog(127), true},
      {"escaped and paired surrogates", with_raw("default_model", R"("gpt-\u0035\ud83d\ude00")"), true},
      {"escaped NUL inside a string", with_raw("default_model", R"("a\u0000b")"), true},

      {"empty body", "", false},
      {"only whitespace", " \n", false},
      {"byte-order mark", "\xEF\xBB\xBF" + valid, false},
      {"null", "null", false},
      {"true", "true", false},
      {"number", "1", false},
      {"string", R"("x")", false},
      {"empty object", "{}", false},
      {"empty array", "[]", false},
      {"unknown member", R"({"extra":1,)" + valid.substr(1), false},
      {"member differing in case", R"({"Schema":1,)" + valid.substr(1), false},
      {"repeated member with the same value", R"({"schema":1,)" + valid.substr(1), false},
      {"unknown member with a broken value", R"({"extra":)", false},
      {"missing schema", without("schema"), false},
      {"missing service_url", without("service_url"), false},
      {"missing codex_base_url", without("codex_base_url"), false},
      {"missing default_model", without("default_model"), false},
      {"missing catalog", without("catalog"), false},
      {"missing revision", without("revision"), false},
      {"schema negative", with_raw("schema", "-1"), false},
      {"schema minus zero", with_raw("schema", "-0"), false},
      {"schema with a fraction", with_raw("schema", "1.0"), false},
      {"schema with an exponent", with_raw("schema", "1e0"), false},
      {"schema with an upper-case exponent", with_raw("schema", "1E0"), false},
      {"schema above the range", with_raw("schema", "4294967296"), false},
      {"schema beyond 64 bits", with_raw("schema", "18446744073709551616"), false},
      {"schema as string", with_raw("schema", R"("1")"), false},
      {"schema as boolean", with_raw("schema", "true"), false},
      {"schema null", with_raw("schema", "null"), false},
      {"text field null", with_raw("service_url", "null"), false},
      {"text field number", with_raw("codex_base_url", "1"), false},
      {"text field array", with_raw("default_model", R"(["gpt-5"])"), false},
      {"text field object", with_raw("revision", "{}"), false},
      {"five elements", array_form(5), false},
      {"seven elements", array_form(7), false},
      {"trailing comma in the array", array_form(6).insert(array_form(6).size() - 1, ","), false},
      {"trailing comma in the object", valid.substr(0, valid.size() - 1) + ",}", false},
      {"trailing character", valid + "x", false},
      {"second document", valid + "{}", false},
      {"trailing NUL", valid + std::string(1, '\0'), false},
      {"trailing form feed", valid + "\f", false},
      {"leading form feed", "\f" + valid, false},
      {"trailing no-break space", valid + "\xC2\xA0", false},
      {"comment", "/**/" + valid, false},
      {"byte that is not UTF-8", with_raw("default_model", "\"gpt-\xFF\""), false},
      {"overlong UTF-8", with_raw("default_model", "\"\xC0\xAF\""), false},
      {"truncated UTF-8", with_raw("default_model", "\"\xE4\xB8\""), false},
      {"encoded surrogate", with_raw("default_model", "\"\xED\xA0\x80\""), false},
      {"lone high surrogate", with_raw("default_model", R"("\ud800")"), false},
      {"lone low surrogate", with_raw("default_model", R"("\udc00")"), false},
      {"lone surrogate in the catalog", with_raw("catalog", R"({"k":"\ud83d"})"), false},
      {"bad UTF-8 in a catalog name", with_raw("catalog", "{\"\xFF\":1}"), false},
      {"unescaped control character", with_raw("default_model", "\"a\x01z\""), false},
      {"unescaped line feed in a string", with_raw("default_model", "\"a\nz\""), false},
      {"nesting of 128 levels", nested_catalog(128), false},
      {"float overflow in the catalog", with_raw("catalog", "1e999"), false},
      {"single quotes", with_raw("catalog", "'x'"), false},
      {"truncated document", valid.substr(0, valid.size() - 1), false},
  };
  // Each case is named in its failure message; only whether a value comes back is checked here.
  for (const auto& c : cases) {
    EXPECT_EQ(deserialize_policy(c.text).has_value(), c.accepted) << c.name;
  }
}

TEST(PolicyReader, ReadsEveryField) {
  auto p = deserialize_policy(valid_text());
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, test::valid_policy());
  // The array form must give the same record as the object form.
  auto a = deserialize_policy(array_form(6));
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, *p);
}

TEST(PolicyReader, DecodesEscapes) {
  auto p = deserialize_policy(with_raw("default_model", R"("gpt-\u0035\n\"\\\/\ud83d\ude00")"));
  ASSERT_TRUE(p);
  // Each escape decodes to its character, and the surrogate pair becomes one four-byte UTF-8
  // sequence.
  EXPECT_EQ(p->default_model, "gpt-5\n\"\\/\xF0\x9F\x98\x80");
}

TEST(PolicyReader, ReadsTheLargestSchema) {
  auto p = deserialize_policy(with_raw("schema", "4294967295"));
  ASSERT_TRUE(p);
  // 4294967295 is the largest 32-bit unsigned value, the top of the accepted schema range.
  EXPECT_EQ(p->schema, 4294967295u);
}

TEST(PolicyReader, HoldsCatalogNumbersAsTheReaderParsesThem) {
  auto p = deserialize_policy(
      with_raw("catalog", R"([1, -1, 1.5, -0, 0, 1e2, 18446744073709551615, 18446744073709551616,
                             -9223372036854775808, -9223372036854775809])"));
  ASSERT_TRUE(p);
  const json& c = p->catalog;
  // Non-negative integers that fit are kept unsigned and negative ones signed; a fraction, an
  // exponent, -0 or an integer beyond the 64-bit ranges makes a floating-point value.
  ASSERT_EQ(c.size(), 10u);
  EXPECT_TRUE(c[0].is_number_unsigned());
  EXPECT_TRUE(c[1].is_number_integer() && !c[1].is_number_unsigned());
  EXPECT_EQ(c[1].get<std::int64_t>(), -1);
  EXPECT_TRUE(c[2].is_number_float());
  EXPECT_TRUE(c[3].is_number_float());
  // -0 keeps its sign once stored as a double.
  EXPECT_TRUE(std::signbit(c[3].get<double>()));
  EXPECT_TRUE(c[4].is_number_unsigned());
  EXPECT_TRUE(c[5].is_number_float());
  EXPECT_TRUE(c[6].is_number_unsigned());
  EXPECT_EQ(c[6].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(c[7].is_number_float());
  EXPECT_TRUE(c[8].is_number_integer() && !c[8].is_number_unsigned());
  EXPECT_TRUE(c[9].is_number_float());
}

TEST(PolicyReader, CatalogObjectsKeepTheLastMemberInByteOrder) {
  auto p = deserialize_policy(
      with_raw("catalog", R"({"b":1,"\u00e9":2,"a":{"z":1,"y":[true,null,{"k":1,"k":2}]},"Z":3,"b":4})"));
  ASSERT_TRUE(p);
  // Repeated keys keep their last value at every depth, and members come out sorted by their UTF-8
  // bytes, so Z precedes a and é, whose bytes lie above ASCII, comes last.
  EXPECT_EQ(p->catalog.dump(), R"({"Z":3,"a":{"y":[true,null,{"k":2}],"z":1},"b":4,"é":2})");
}

TEST(PolicyReader, JudgesARepeatedModelsMemberByTheLastOne) {
  auto p = deserialize_policy(with_raw("catalog", R"({"models":[{"slug":"gpt-5"}],"models":{}})"));
  ASSERT_TRUE(p);
  // The later models member replaces the earlier array, and the document is still accepted with
  // models as an object.
  EXPECT_TRUE(p->catalog["models"].is_object());
}

TEST(PolicyReader, CopiesShareNothing) {
  auto p = deserialize_policy(valid_text());
  ASSERT_TRUE(p);
  Policy copy = *p;
  copy.catalog["models"][0]["slug"] = "gpt-changed";
  copy.default_model[0] = 'X';
  // The original must still equal valid_policy after the copy's catalog and model are changed.
  EXPECT_EQ(*p, test::valid_policy());
  EXPECT_NE(copy, *p);
}

}  // namespace
}  // namespace qm::policy
