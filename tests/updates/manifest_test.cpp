/*
 * Tests the update-manifest reader and the decisions built on it. parse_update_manifest checks the
 * whole JSON document and returns an empty optional when any rule is broken. decide_update
 * compares the manifest version with the running 0.5.6 and uses select_platform_entry to pick a
 * "target-arch" or "target-arch-kind" entry. Further tables cover the RFC 3339 date check,
 * Url::parse normalisation and fill_endpoint's template filling with a percent-encoded version.
 * Most tests are parameter tables that stream each row's name or input into the failure message.
 */
#include "updates/manifest.h"

#include <gtest/gtest.h>

#include "updates/rfc3339.h"
#include "updates/update_checker.h"
#include "common/url.h"

namespace qm::updates {
namespace {

// The running version that every offer is compared against. It is dereferenced unchecked, so the
// whole file relies on parse_semver accepting this literal.
const SemVer kCurrent = *parse_semver("0.5.6");

// Builds a minimal manifest with a single windows-x86_64 entry, so only the version varies between
// rows. The version is spliced in unescaped and must not contain a quote.
std::string manifest_with_version(const std::string& version) {
  return R"({"version":")" + version +
         R"(","platforms":{"windows-x86_64":{"url":"https://u.example/p.exe","signature":"sig"}}})";
}

// One row of the offer table. version is the manifest text, and offered is the version the outcome
// must report.
struct OfferCase {
  const char* version;
  std::optional<const char*> offered;  // nullopt: up to date
};

class OfferRule : public ::testing::TestWithParam<OfferCase> {};

// Every row uses the same machine (windows, x86_64, nsis), and its single platform entry fits that
// machine, so the outcome depends only on the version comparison.
TEST_P(OfferRule, OffersOnlyNewerVersions) {
  auto manifest = parse_update_manifest(manifest_with_version(GetParam().version));
  ASSERT_TRUE(manifest) << GetParam().version;
  auto outcome = decide_update(*manifest, kCurrent, "windows", "x86_64", "nsis");
  if (GetParam().offered) {
    ASSERT_EQ(outcome.kind, CheckOutcome::Kind::kAvailable) << GetParam().version;
    // The reported version is normalised text: "v0.6.0" and "vv0.6.0" both come back as "0.6.0",
    // while prerelease and build suffixes are kept verbatim.
    EXPECT_EQ(outcome.update->version, *GetParam().offered);
  } else {
    EXPECT_EQ(outcome.kind, CheckOutcome::Kind::kUpToDate) << GetParam().version;
  }
}

// Equal (0.5.6) and older (0.5.5, 0.4.99) versions give up to date. 0.5.7-beta.1 is offered
// because its patch is higher, even though it is a prerelease. 0.5.6-rc.1 ranks below 0.5.6 and is
// not offered. A build suffix on the same core version (0.5.6+1) does count as newer here.
INSTANTIATE_TEST_SUITE_P(Table, OfferRule,
                         ::testing::Values(OfferCase{"v0.6.0", "0.6.0"}, OfferCase{"vv0.6.0", "0.6.0"},
                                           OfferCase{"0.5.6", std::nullopt}, OfferCase{"0.5.5", std::nullopt},
                                           OfferCase{"0.5.7-beta.1", "0.5.7-beta.1"},
                                           OfferCase{"0.5.6-rc.1", std::nullopt},
                                           OfferCase{"0.5.6+1", "0.5.6+1"},
                                           OfferCase{"1.0.0-rc.1+build.5", "1.0.0-rc.1+build.5"},
                                           OfferCase{"0.4.99", std::nullopt}));

// name only labels the row in failure output. valid is whether parsing must succeed.
struct ManifestCase {
  const char* name;
  const char* json;
  bool valid;
};

class ManifestRules : public ::testing::TestWithParam<ManifestCase> {};

// Only success or failure is checked, not the parsed fields.
TEST_P(ManifestRules, ValidatesTheWholeManifest) {
  EXPECT_EQ(parse_update_manifest(GetParam().json).has_value(), GetParam().valid) << GetParam().name;
}

// The rows show these rules. "name" may stand in for "version" but conflicts when both appear.
// Without platforms, both a top-level url and signature are needed, and the url must be absolute.
// pub_date and notes may be null, otherwise an RFC 3339 string and text. Every platform entry is
// validated, not only the one for this machine, and a null platforms object falls back to the
// top-level fields. Duplicate keys and trailing text are refused, while unknown keys are ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestRules,
    ::testing::Values(
        ManifestCase{"name_only", R"({"name":"0.6.0","url":"https://u.example/p","signature":"s"})", true},
        ManifestCase{"name_and_version",
                     R"({"name":"0.6.0","version":"0.6.0","url":"https://u.example/p","signature":"s"})",
                     false},
        ManifestCase{"no_version", R"({"url":"https://u.example/p","signature":"s"})", false},
        ManifestCase{"version_not_text", R"({"version":6,"url":"https://u.example/p","signature":"s"})",
                     false},
        ManifestCase{"version_not_semver", R"({"version":"0.6","url":"https://u.example/p","signature":"s"})",
                     false},
        ManifestCase{
            "pub_date_word",
            R"({"version":"0.6.0","pub_date":"yesterday","url":"https://u.example/p","signature":"s"})",
            false},
        ManifestCase{
            "pub_date_rfc3339",
            R"({"version":"0.6.0","pub_date":"2024-05-01T12:00:00.25+08:00","url":"https://u.example/p","signature":"s"})",
            true},
        ManifestCase{
            "pub_date_null",
            R"({"version":"0.6.0","pub_date":null,"notes":null,"url":"https://u.example/p","signature":"s"})",
            true},
        ManifestCase{"notes_not_text",
                     R"({"version":"0.6.0","notes":5,"url":"https://u.example/p","signature":"s"})", false},
        ManifestCase{"no_platforms_no_url", R"({"version":"0.6.0","signature":"s"})", false},
        ManifestCase{"no_platforms_no_signature", R"({"version":"0.6.0","url":"https://u.example/p"})",
                     false},
        ManifestCase{"url_not_absolute", R"({"version":"0.6.0","url":"/p.exe","signature":"s"})", false},
        ManifestCase{"platforms_null_reads_top_level",
                     R"({"version":"0.6.0","platforms":null,"url":"https://u.example/p","signature":"s"})",
                     true},
        ManifestCase{
            "platforms_without_top_level",
            R"({"version":"0.6.0","platforms":{"windows-x86_64":{"url":"https://u.example/p","signature":"s"}}})",
            true},
        ManifestCase{
            "other_platform_without_signature",
            R"({"version":"0.6.0","platforms":{"windows-x86_64":{"url":"https://u.example/p","signature":"s"},"darwin-aarch64":{"url":"https://u.example/m"}}})",
            false},
        ManifestCase{
            "other_platform_bad_url",
            R"({"version":"0.6.0","platforms":{"windows-x86_64":{"url":"https://u.example/p","signature":"s"},"linux-x86_64":{"url":"nope","signature":"s"}}})",
            false},
        ManifestCase{"platforms_not_object", R"({"version":"0.6.0","platforms":[]})", false},
        ManifestCase{"duplicate_key",
                     R"({"version":"0.6.0","version":"0.7.0","url":"https://u.example/p","signature":"s"})",
                     false},
        ManifestCase{"other_keys_ignored",
                     R"({"version":"0.6.0","extra":{"x":1},"url":"https://u.example/p","signature":"s"})",
                     true},
        ManifestCase{"not_json", "<html>oops</html>", false}, ManifestCase{"not_object", "[1,2]", false},
        ManifestCase{"trailing_garbage",
                     R"({"version":"0.6.0","url":"https://u.example/p","signature":"s"} x)", false}));

// A NUL byte is refused anywhere: after the closing brace, even with nothing following, and inside
// a string. A leading UTF-8 byte order mark is refused too. The manifest object counts as level
// one, so 127 nested arrays (128 levels) pass and 128 arrays (129 levels) fail. Eight mebibytes of
// unclosed brackets must be refused.
TEST(Manifest, RefusesNulBytesDepthAndAByteOrderMark) {
  // The closing brace is left off so each case can add members before closing the object.
  const std::string valid = R"({"version":"1.0.0","url":"https://example.com/p","signature":"s")";
  // Gives n opening then n closing brackets; nested(2) is "[[]]".
  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case {
    const char* name;
    std::string body;
    bool valid;
  };
  const Case cases[] = {
      {"valid", valid + "}", true},
      {"nul_then_garbage", valid + "}" + std::string(1, '\0') + "garbage", false},
      {"nul_then_nothing", valid + "}" + std::string(1, '\0'), false},
      {"nul_inside_string", R"({"version":"1.0.0","url":"https://example.com/p","signature":"s)" +
                                std::string(1, '\0') + "\"}", false},
      {"byte_order_mark", "\xEF\xBB\xBF" + valid + "}", false},
      // The manifest object is the first level.
      {"nested_to_128_levels", valid + R"(,"extra":)" + nested(127) + "}", true},
      {"nested_to_129_levels", valid + R"(,"extra":)" + nested(128) + "}", false},
      {"eight_mebibytes_of_brackets", std::string(8 * 1024 * 1024, '['), false},
  };
  // A plain loop rather than a parameter table, because the bodies are std::string values built at
  // run time.
  for (const Case& c : cases) {
    EXPECT_EQ(parse_update_manifest(c.body).has_value(), c.valid) << c.name;
  }
}

// platforms is the JSON text of the "platforms" object, spliced in as is. kind is the installer
// kind passed to the selection.
struct EntryCase {
  const char* name;
  const char* platforms;  // the "platforms" object
  const char* kind;
  std::optional<const char*> url;  // nullopt: no fitting entry
};

class EntryChoice : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryChoice, PrefersTheKeyWithTheInstallerKind) {
  std::string json = std::string(R"({"version":"0.5.5","platforms":)") + GetParam().platforms + "}";
  auto manifest = parse_update_manifest(json);
  ASSERT_TRUE(manifest) << GetParam().name;
  auto entry = detail::select_platform_entry(*manifest, "windows", "x86_64", GetParam().kind);
  ASSERT_EQ(entry.has_value(), GetParam().url.has_value()) << GetParam().name;
  if (entry) {
    EXPECT_EQ(entry->url, *GetParam().url);
  }
  // No fitting entry fails the check even though 0.5.5 is not newer.
  auto outcome = decide_update(*manifest, kCurrent, "windows", "x86_64", GetParam().kind);
  EXPECT_EQ(outcome.kind, entry ? CheckOutcome::Kind::kUpToDate : CheckOutcome::Kind::kFailed);
}

// The "windows-x86_64-nsis" key beats "windows-x86_64", and the short key is the fallback. A key
// for another kind (msi) is never used. An empty kind picks the short key even when the long key
// comes first in the object. Keys are compared case-sensitively.
INSTANTIATE_TEST_SUITE_P(
    Table, EntryChoice,
    ::testing::Values(
        EntryCase{
            "both",
            R"({"windows-x86_64":{"url":"https://h/short","signature":"s"},"windows-x86_64-nsis":{"url":"https://h/long","signature":"s"}})",
            "nsis", "https://h/long"},
        EntryCase{"short_only", R"({"windows-x86_64":{"url":"https://h/short","signature":"s"}})", "nsis",
                  "https://h/short"},
        EntryCase{"neither", R"({"linux-x86_64":{"url":"https://h/l","signature":"s"}})", "nsis",
                  std::nullopt},
        EntryCase{"other_kind", R"({"windows-x86_64-msi":{"url":"https://h/m","signature":"s"}})", "nsis",
                  std::nullopt},
        EntryCase{
            "no_kind_recorded",
            R"({"windows-x86_64-nsis":{"url":"https://h/long","signature":"s"},"windows-x86_64":{"url":"https://h/short","signature":"s"}})",
            "", "https://h/short"},
        EntryCase{"keys_match_exactly", R"({"Windows-x86_64":{"url":"https://h/u","signature":"s"}})", "nsis",
                  std::nullopt}));

// When a manifest has both top-level fields and a matching platforms entry, the update takes its
// url and signature from the entry.
TEST(Manifest, PlatformsWinOverTopLevelEntry) {
  auto manifest = parse_update_manifest(
      R"({"version":"0.6.0","url":"https://h/top","signature":"top","platforms":{"windows-x86_64":{"url":"https://h/entry","signature":"entry"}}})");
  ASSERT_TRUE(manifest);
  auto outcome = decide_update(*manifest, kCurrent, "windows", "x86_64", "nsis");
  ASSERT_EQ(outcome.kind, CheckOutcome::Kind::kAvailable);
  EXPECT_EQ(outcome.update->download_url, "https://h/entry");
  EXPECT_EQ(outcome.update->signature, "entry");
}

// Checks each field copied into the offered update. The version loses its leading "v", notes and
// pub_date are kept verbatim, and request_timeout stays unset.
TEST(Manifest, FillsTheAvailableUpdate) {
  auto manifest = parse_update_manifest(
      R"({"version":"v0.6.0","notes":"fixes","pub_date":"2024-05-01T00:00:00Z","url":"https://h/p.exe","signature":"c2ln"})");
  ASSERT_TRUE(manifest);
  auto outcome = decide_update(*manifest, kCurrent, "windows", "x86_64", "nsis");
  ASSERT_EQ(outcome.kind, CheckOutcome::Kind::kAvailable);
  EXPECT_EQ(outcome.update->version, "0.6.0");
  EXPECT_EQ(outcome.update->download_url, "https://h/p.exe");
  EXPECT_EQ(outcome.update->signature, "c2ln");
  EXPECT_EQ(outcome.update->notes, "fixes");
  EXPECT_EQ(outcome.update->pub_date, "2024-05-01T00:00:00Z");
  EXPECT_FALSE(outcome.update->request_timeout);
}

struct DateCase {
  const char* text;
  bool valid;
};
// Lowercase "t" and "z" are accepted. A leap day is accepted only in a leap year (2024, not 2023),
// and second 60 is allowed. A fraction needs at least one digit after the dot. The offset is
// required and needs a colon. A space separator, hour 24, month 13 and a bare date are all
// refused.
class Rfc3339 : public ::testing::TestWithParam<DateCase> {};
TEST_P(Rfc3339, ReadsDateTimes) {
  EXPECT_EQ(is_rfc3339_date_time(GetParam().text), GetParam().valid) << GetParam().text;
}
INSTANTIATE_TEST_SUITE_P(
    Table, Rfc3339,
    ::testing::Values(DateCase{"2024-05-01T12:00:00Z", true}, DateCase{"2024-05-01t12:00:00z", true},
                      DateCase{"2024-02-29T23:59:60.123-05:30", true},
                      DateCase{"2023-02-29T00:00:00Z", false}, DateCase{"2024-13-01T00:00:00Z", false},
                      DateCase{"2024-05-01 12:00:00Z", false}, DateCase{"2024-05-01T12:00:00", false},
                      DateCase{"2024-05-01T24:00:00Z", false}, DateCase{"2024-05-01T12:00:00.Z", false},
                      DateCase{"2024-05-01", false}, DateCase{"now", false},
                      DateCase{"2024-05-01T12:00:00+0800", false}));

// parsed is the normalised text, or nullopt when Url::parse must refuse the input.
struct UrlCase {
  const char* text;
  std::optional<const char*> parsed;
};
class UrlParse : public ::testing::TestWithParam<UrlCase> {};
TEST_P(UrlParse, NormalisesAbsoluteUrls) {
  auto url = Url::parse(GetParam().text);
  ASSERT_EQ(url.has_value(), GetParam().parsed.has_value()) << GetParam().text;
  if (url) {
    EXPECT_EQ(url->text(), *GetParam().parsed);
  }
}
// Scheme and host are lowercased, the default port 443 is dropped, and an empty path becomes "/".
// Dot segments are resolved. Spaces and braces in the path are percent-encoded, but braces in the
// query are kept while spaces there are encoded. Backslashes become slashes, UTF-8 bytes become
// upper-case hex, and surrounding whitespace is trimmed. Port 99999, a non-digit port, an empty or
// spaced host, a missing "//", relative text, a digit-led scheme and empty input are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlParse,
    ::testing::Values(UrlCase{"HTTPS://U.Example:443", "https://u.example/"},
                      UrlCase{"https://u.example:8443/a/./b/../c", "https://u.example:8443/a/c"},
                      UrlCase{"https://u.example/a b/{x}?q={y} z#f g",
                              "https://u.example/a%20b/%7Bx%7D?q={y}%20z#f%20g"},
                      UrlCase{"https://u.example\\p\\q", "https://u.example/p/q"},
                      UrlCase{"https://user:pw@127.0.0.1:1/x", "https://user:pw@127.0.0.1:1/x"},
                      UrlCase{"https://[::1]:8443/x", "https://[::1]:8443/x"},
                      UrlCase{"https://u.example/\xc3\xa9", "https://u.example/%C3%A9"},
                      UrlCase{"  https://u.example/x\n ", "https://u.example/x"},
                      UrlCase{"file:///C:/x.exe", "file:///C:/x.exe"}, UrlCase{"mailto:a@b", "mailto:a@b"},
                      UrlCase{"https://u.example:99999/", std::nullopt},
                      UrlCase{"https://u.example:8x/", std::nullopt}, UrlCase{"https:///path", std::nullopt},
                      UrlCase{"https://a b/", std::nullopt}, UrlCase{"https:u.example", std::nullopt},
                      UrlCase{"/relative", std::nullopt}, UrlCase{"1http://x", std::nullopt},
                      UrlCase{"", std::nullopt}));

// Because parsing encodes braces in the path, the stored template holds "%7B%7Btarget%7D%7D"
// rather than "{{target}}", and filling must recognise that encoded form.
TEST(Endpoint, HoldsTheTemplateAsAParsedUrl) {
  auto url = Url::parse("https://Update.Example:443/updates/{{target}}-{{arch}}.json");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->text(), "https://update.example/updates/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D.json");
}

struct FillCase {
  const char* endpoint;
  const char* version;
  const char* expected;
};
class EndpointFill : public ::testing::TestWithParam<FillCase> {};

// The four values are the current version, target, arch and bundle type, matching
// {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}. Path placeholders arrive encoded
// and query placeholders stay plain, so both forms must be replaced.
TEST_P(EndpointFill, ReplacesEncodedAndPlainPlaceholders) {
  auto url = Url::parse(GetParam().endpoint);
  ASSERT_TRUE(url);
  auto filled = detail::fill_endpoint(*url, {GetParam().version, "windows", "x86_64", "nsis"});
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->text(), GetParam().expected);
}

// In the second row, "0.5.6+build.1" becomes "0.5.6%2Bbuild.1", because "+" is encoded. In the
// third row, "1.0.0-rc.1" goes into the query unchanged, because "-" and "." need no encoding.
INSTANTIATE_TEST_SUITE_P(
    Table, EndpointFill,
    ::testing::Values(FillCase{"https://u.example/updates/{{target}}-{{arch}}.json", "0.5.6",
                               "https://u.example/updates/windows-x86_64.json"},
                      FillCase{
                          "https://u.example/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}",
                          "0.5.6+build.1", "https://u.example/windows/x86_64/0.5.6%2Bbuild.1?kind=nsis"},
                      FillCase{"https://u.example/x?v={{current_version}}&t={{target}}", "1.0.0-rc.1",
                               "https://u.example/x?v=1.0.0-rc.1&t=windows"}));

// "+" becomes %2B, the control byte 0x01 becomes %01 and DEL becomes %7F, all in upper-case hex,
// while letters, digits, "." and "-" are left as they are.
TEST(Endpoint, EncodesControlsAndPlusInTheVersion) {
  EXPECT_EQ(detail::encode_version_for_url("0.5.6+a\x01\x7f-b"), "0.5.6%2Ba%01%7F-b");
}

}  // namespace
}  // namespace qm::updates
