// Our strict JSON reader against the library's strict event parser behind the same front:
// every text gets the same verdict and the same events with the same values.
#include "common/strict_json_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/json_event_log.h"

namespace qm {
namespace {

using test::events_of_our_reader;
using test::events_of_the_library;

// Shows printable ASCII as it is and every other byte as \x with two lowercase hex digits, so
// failures show raw bytes; byte 0xC3 gives \xc3, as 0xC3 >> 4 is 12 and 0xC3 & 15 is 3.
std::string printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// True when both readers agree; otherwise reports the text and both readings.
::testing::AssertionResult reads_like_the_library(const std::string& bytes) {
  // Both logs hold the verdict and the recorded events; they are compared with ==, so a differing
  // value or event count fails.
  const test::JsonEventLog ours = events_of_our_reader(bytes);
  const test::JsonEventLog library = events_of_the_library(bytes);
  if (ours == library) return ::testing::AssertionSuccess();
  // Each event is printed in angle brackets after the verdict.
  auto describe = [](const test::JsonEventLog& log) {
    std::string out = log.accepted ? "accepted:" : "refused:";
    for (const auto& event : log.events) out += " <" + printable(event) + ">";
    return out;
  };
  return ::testing::AssertionFailure() << "text " << printable(bytes) << "\n  ours    " << describe(ours)
                                       << "\n  library " << describe(library);
}

// Texts around every rule of the grammar, accepted and refused.
const std::vector<std::string>& edge_texts() {
  // clang-format off
  static const std::vector<std::string> texts = {
      // Documents and whitespace.
      "", " ", "{}", "[]", " \t\r\n{} \t\r\n", "\f[]", "[]\f", "[\v]", "[] []", "[]x", "{}{}", "[],",
      "\xEF\xBB\xBF[]", "\xEF\xBB[]", "\xEF[]", std::string("[]\0", 3), std::string("[\0]", 3),
      "/**/[]", "[]//", "[1]#",
      // Structure.
      "[", "]", "{", "}", "[1,]", "[,1]", "[1,,2]", "[1 2]", "{\"a\"}", "{\"a\":}", "{\"a\" 1}", "{\"a\":1,}",
      "{,}", "{\"a\":1 \"b\":2}", "{1:2}", "{a:1}", "{'a':1}", "{\"a\"::1}", "[[[]]]", "[[[]]", "[]]",
      "{\"a\":{\"b\":[{}]}}", "{\"a\":1,\"a\":2}", "[{},{}]", "{\"\":0}", "[:]", "[1:2]", "{\"a\",1}",
      // Literals.
      "true", "false", "null", "[true,false,null]", "tru", "[tru]", "truee", "nul", "[nulll]", "True", "NULL",
      "[fals]", "[falsey]", "[t]", "[n]", "[f]",
      // Numbers.
      "0", "-0", "1", "-1", "01", "-01", "00", "1.", "1.5", ".5", "-.5", "+1", "-", "--1", "1e", "1e+", "1e-",
      "1e5", "1E5", "1e+5", "1e-5", "1.5e3", "1.e3", "0e0", "-0.0", "0.0e-0", "1x", "[1x]", "[0x10]", "[1,-]",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "18446744073709551615", "18446744073709551616", "-18446744073709551616", "99999999999999999999999",
      "1e308", "1.7976931348623157e308", "1.7976931348623159e308", "1e309", "-1e309", "1e999", "1e-400",
      "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324", "1e-999999999999",
      "0.1", "0.30000000000000004", "123456789012345678901234567890e-10", "[1,2.5,-3,4e2]", "1e00000000001",
      "[-0,0,-0.0]", "Infinity", "NaN", "[-Infinity]",
      // Strings.
      "\"\"", "\"a\"", "\"a", "\"", "\"\\\"", "\"\\\"\"", "\"\\\\\"", "\"\\/\"", "\"\\b\\f\\n\\r\\t\"", "\"\\a\"",
      "\"\\x41\"", "\"\\'\"", "\"\\u0041\"", "\"\\u00e9\\u00E9\"", "\"\\u4e2d\"", "\"\\u0000\"", "\"\\u001f\"",
      "\"\\u\"", "\"\\u12\"", "\"\\u12g4\"", "\"\\uD83D\\uDE00\"", "\"\\ud83d\\ude00\"", "\"\\ud83d\"",
      "\"\\ude00\"", "\"\\ud83d\\u0041\"", "\"\\ud83dx\"", "\"\\ud83d\\\"", "\"\\ud83d\\n\"",
      "\"\\ud83d\\ud83d\"", "\"\\udbff\\udfff\"", "\"\\ud800\\udc00\"", "\"\\uffff\"", "\"\\ufffe\"",
      "\"a\\u0041b\\nc\"", "\"\\", "\"\\u00", "\"\x01\"", "\"\x1f\"", "\"\x7f\"", "\"\t\"", "\"\n\"", "\"\r\"",
      "\"" + std::string(100, 'x') + "\\n" + std::string(100, 'y') + "\"", "\"" + std::string(1000, 'z') + "\"",
      "\"abcdefgh\"", "\"abcdefg\\\"\"", "\"abcdefghijklmno\\u0041\"",
      // UTF-8 inside strings.
      "\"\xC3\xA9\"", "\"\xC3\"", "\"\xC3\xA9\xC3\"", "\"\xC3\x28\"", "\"\xC2\x80\"", "\"\xC1\xBF\"",
      "\"\xC0\x80\"", "\"\xDF\xBF\"", "\"\xE0\xA0\x80\"", "\"\xE0\x9F\xBF\"", "\"\xE1\x80\x80\"",
      "\"\xEC\xBF\xBF\"", "\"\xED\x9F\xBF\"", "\"\xED\xA0\x80\"", "\"\xEE\x80\x80\"", "\"\xEF\xBF\xBF\"",
      "\"\xE4\xB8\"", "\"\xE4\xB8\xAD\"", "\"\xF0\x90\x80\x80\"", "\"\xF0\x8F\xBF\xBF\"", "\"\xF1\x80\x80\x80\"",
      "\"\xF3\xBF\xBF\xBF\"", "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"",
      "\"\xF8\x88\x80\x80\x80\"", "\"\xFF\"", "\"\xFE\"", "\"\x80\"", "\"\xBF\"", "\"\xC3\\n\"",
      "\"\xE4\xB8\xAD\\u00e9\xE6\x96\x87\"", "\"abcdefg\xC3\xA9hijklmnop\"", "\"\xF0\x9F\x98\"", "\xC3\xA9",
      "[\"\xC3\xA9\":1]", "{\"\xC3\xA9\":1}", "{\"\xFF\":1}", "{\"\\u00e9\":1}", "{\"a\\\"b\":\"c\\\\d\"}",
  };
  // clang-format on
  return texts;
}

TEST(StrictJsonReader, ReadsEdgeTextsLikeTheLibrary) {
  for (const std::string& text : edge_texts()) {
    EXPECT_TRUE(reads_like_the_library(text));
    // The same value as a member, an element and after whitespace, where the tokens around it differ.
    EXPECT_TRUE(reads_like_the_library("{\"k\":" + text + "}"));
    // Two copies joined by a comma put the value before both ',' and ']'.
    EXPECT_TRUE(reads_like_the_library("[" + text + "," + text + "]"));
    // A leading space and newline move the value off the first byte.
    EXPECT_TRUE(reads_like_the_library(" \n" + text));
  }
}

// Every shortening, deletion and replacement of one byte by a byte of interest, of documents
// that hold each kind of token.
TEST(StrictJsonReader, ReadsOneByteChangesLikeTheLibrary) {
  // The first seed holds escapes, numbers including one past 64 bits, the three literals and an
  // empty object. The second holds raw multi-byte UTF-8, nested containers and an exponent with a
  // sign.
  const std::vector<std::string> seeds = {
      R"({"schema":1,"s":"a\"b\\c\/d\u00e9\ud83d\ude00","n":[-0,1.5e-3,18446744073709551616,-7],"t":[true,false,null],"o":{}})",
      "[\"\xE4\xB8\xAD\xF0\x9F\x98\x80\xC3\xA9\",{\"k\":\"v\"},[[]],0.5E+2,\"0123456789abcdef\"]",
      // A long plain string, read eight bytes at a time: a special byte at every offset.
      "[\"" + std::string(40, 'a') + "\"]",
  };
  // Structural and number characters, JSON and non-JSON whitespace, and letters that begin
  // literals and escapes, plus sixteen raw bytes given with an explicit length so the leading NUL
  // is kept; 43 bytes in all.
  const std::string replacements =
      std::string("\"\\{}[],:01-+.eEu \n\t\f/tfnaxd") +
      std::string("\x00\x1F\x7F\x80\xA0\xBF\xC0\xC2\xDF\xE0\xED\xEF\xF0\xF4\xF5\xFF", 16);
  int checked = 0;
  for (const std::string& seed : seeds) {
    // i reaches seed.size() so the whole seed is read as its own longest prefix; at that index
    // there is no byte to delete or replace.
    for (std::size_t i = 0; i <= seed.size(); ++i) {
      EXPECT_TRUE(reads_like_the_library(seed.substr(0, i)));
      if (i == seed.size()) break;
      std::string deleted = seed;
      deleted.erase(i, 1);
      EXPECT_TRUE(reads_like_the_library(deleted));
      for (char replacement : replacements) {
        std::string changed = seed;
        changed[i] = replacement;
        EXPECT_TRUE(reads_like_the_library(changed));
        ++checked;
      }
    }
  }
  // The third seed alone is 44 bytes, giving 44 × 43 = 1892 replacements; the floor catches loops
  // that check far fewer texts.
  EXPECT_GT(checked, 5000);
}

// The seed texts of the fuzz targets that read JSON: real documents of every reader.
TEST(StrictJsonReader, ReadsTheFuzzSeedsLikeTheLibrary) {
  const char* source_dir = std::getenv("QM_SOURCE_DIR");
  // The corpus path comes from QM_SOURCE_DIR; without it the test is skipped, and a missing target
  // folder is passed over.
  if (source_dir == nullptr) GTEST_SKIP() << "QM_SOURCE_DIR is not set";
  int read = 0;
  for (const char* target :
       {"policy_body", "config_json", "usage_document", "update_manifest", "page_message"}) {
    const std::filesystem::path folder = std::filesystem::path(source_dir) / "tests/fuzz/corpus" / target;
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      // Opened in binary so every byte reaches both readers unchanged.
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(reads_like_the_library(text)) << entry.path();
      ++read;
    }
  }
  // More than ten files must be read, so an empty corpus fails rather than passing with nothing
  // checked.
  EXPECT_GT(read, 10);
}

TEST(StrictJsonReader, NestsDeeplyWithoutRecursion) {
  // The text is 200000 levels deep: our reader must accept the balanced text and refuse one extra
  // closing bracket. Only the 3000-level text is compared with the library.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_TRUE(events_of_our_reader(deep).accepted);
  EXPECT_FALSE(events_of_our_reader(deep + "]").accepted);
  EXPECT_TRUE(reads_like_the_library(std::string(3000, '[') + "{\"a\":[1]}" + std::string(3000, ']')));
}

// A handler that stops at the first key stops the whole reading there.
TEST(StrictJsonReader, AHandlerThatStopsEndsTheReading) {
  // Inherits the recorder so other events are still logged; its key hides the recorder's and
  // returns false to stop the reading.
  struct StopAtKey : test::JsonEventRecorder {
    using JsonEventRecorder::JsonEventRecorder;
    bool key(std::string_view) { return false; }
  };
  std::vector<std::string> events;
  StopAtKey handler(events);
  EXPECT_FALSE(read_strict_json(R"([1,{"a":2}])", handler));
  // Events up to the object's opening are logged and the key is not, and read_strict_json reports
  // false.
  EXPECT_EQ(events, (std::vector<std::string>{"[", "unsigned 1", "{"}));
}

}  // namespace
}  // namespace qm
