/*
 * Tests how an app address is answered from a table of compressed page files. request_path cuts
 * the address down to a decoded path, asset_key turns that path into a table key, and
 * serve_asset_request looks the key up. When the key is missing or does not decompress, it falls
 * back to the page document "/index.html", and it answers 500 in plain text only when that also
 * fails. Every answer carries the configured allowed origin, and only page answers carry the
 * content security policy. The helpers percent_decode_lossy and content_type_for are checked on
 * their own as well.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "context/app_context.h"
#include "context/asset_serving.h"
#include "test_assets.h"

namespace qm::context {
namespace {

using testing::kPageDocument;
using testing::kScript;
using testing::kScriptHash;
using testing::kStyle;

// The policy text and the origin that each answer must echo in Access-Control-Allow-Origin.
const ServeSettings kSettings{std::string(kContentSecurityPolicy), "qm://localhost"};

// Returns the value of the first header whose name matches exactly, case included, or nullopt.
std::optional<std::string> header(const AssetResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return std::nullopt;
}

struct ServeCase {
  const char* address;
  // content_type and csp still describe the failure answer when found_key is null.
  const char* found_key;  // nullptr: the failure answer
  const char* content_type;
  bool csp;
};

class ServingRules : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServingRules, AnswersWithTheRightFileTypeAndHeaders) {
  const auto owned = testing::page_table();
  const ServeCase& c = GetParam();
  const AssetResponse r = serve_asset_request(owned.table, c.address, kSettings);
  if (c.found_key) {
    EXPECT_EQ(r.status, 200);
    ASSERT_TRUE(r.found_key.has_value());
    EXPECT_EQ(*r.found_key, c.found_key);
    // Any found key other than the page and the script must be the style file.
    const std::string expected_body = std::string(c.found_key) == "/index.html" ? kPageDocument
                                      : std::string(c.found_key) == "/assets/index-D6pjr47d.js" ? kScript
                                                                                                : kStyle;
    EXPECT_EQ(r.body, expected_body);
  } else {
    EXPECT_EQ(r.status, 500);
    EXPECT_FALSE(r.found_key.has_value());
  }
  EXPECT_EQ(r.content_type, c.content_type);
  EXPECT_EQ(header(r, "Content-Security-Policy").has_value(), c.csp);
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), std::optional<std::string>("qm://localhost"));
}

// The cases show that the query and fragment are cut, empty and "." segments are dropped,
// backslashes count as slashes, a trailing slash is ignored, and %2D decodes before lookup.
// Matching is case-sensitive, and ".." is kept rather than resolved, so "/assets/../index.html"
// misses and reaches the page only as a fallback, with the policy header. An address without the
// scheme and host is used as a path.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ServingRules,
    ::testing::Values(ServeCase{"qm://localhost/", "/index.html", "text/html", true},
                      ServeCase{"qm://localhost", "/index.html", "text/html", true},
                      ServeCase{"qm://localhost/index.html", "/index.html", "text/html", true},
                      ServeCase{"qm://localhost/index", "/index.html", "text/html", true},
                      ServeCase{"qm://localhost/assets/index-D6pjr47d.js?v=1#top",
                                "/assets/index-D6pjr47d.js", "text/javascript", false},
                      ServeCase{"qm://localhost/assets//index-D6pjr47d.js", "/assets/index-D6pjr47d.js",
                                "text/javascript", false},
                      ServeCase{"qm://localhost/assets/./index-D6pjr47d.js", "/assets/index-D6pjr47d.js",
                                "text/javascript", false},
                      ServeCase{"qm://localhost/assets\\index-D6pjr47d.js", "/assets/index-D6pjr47d.js",
                                "text/javascript", false},
                      ServeCase{"qm://localhost/assets/index-CN55LsT2.css/", "/assets/index-CN55LsT2.css",
                                "text/css", false},
                      ServeCase{"qm://localhost/assets/index%2DD6pjr47d.js", "/assets/index-D6pjr47d.js",
                                "text/javascript", false},
                      ServeCase{"qm://localhost/ASSETS/INDEX-D6PJR47D.JS", "/index.html", "text/html", true},
                      ServeCase{"qm://localhost/assets/missing.js", "/index.html", "text/html", true},
                      ServeCase{"qm://localhost/settings/page", "/index.html", "text/html", true},
                      ServeCase{"qm://localhost//", "/index.html", "text/html", true},
                      ServeCase{"qm://localhost/assets/../index.html", "/index.html", "text/html", true},
                      ServeCase{"qm://localhost/%zz", "/index.html", "text/html", true},
                      ServeCase{"/assets/index-D6pjr47d.js", "/assets/index-D6pjr47d.js", "text/javascript",
                                false}));

TEST(ServingRules, ReachesThePageDocumentThroughTheSecondFallbackForDoubleSlash) {
  // "//" leaves an empty path whose key is "/"; "/index.html" is then reached as P + "/index.html".
  EXPECT_EQ(detail::request_path("qm://localhost//"), "");
  // An empty path and a lone slash both become "/", which is not in the table, so the page is
  // reached only through the fallback.
  EXPECT_EQ(detail::asset_key(""), "/");
  EXPECT_EQ(detail::asset_key("/index.html"), "/index.html");
}

TEST(ServingRules, AnswersFiveHundredNamingThePathWhenNothingDecodes) {
  // The page document is not a valid compressed stream, so the fallback cannot decode either, and
  // the failure answer is the only outcome left.
  testing::OwnedTable owned(
      {{"/index.html", "damaged stream"}, {"/assets/index-D6pjr47d.js", testing::brotli(kScript)}}, {}, {});
  const AssetResponse r = serve_asset_request(owned.table, "qm://localhost/missing/page", kSettings);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain");
  EXPECT_NE(r.body.find("missing/page"), std::string::npos);
  // The body names the decoded path without its leading slash, and the failure answer keeps the
  // origin header but never the policy.
  EXPECT_EQ(r.body, detail::asset_not_found_text("missing/page"));
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), std::optional<std::string>("qm://localhost"));
  EXPECT_FALSE(header(r, "Content-Security-Policy").has_value());
}

TEST(ServingRules, AnswersADamagedScriptWithThePageDocument) {
  // A script that fails to decompress is answered with the page document and status 200, not with
  // the failure answer.
  testing::OwnedTable owned(
      {{"/index.html", testing::brotli(kPageDocument)}, {"/assets/index-D6pjr47d.js", "not brotli at all"}},
      {}, {});
  const AssetResponse r =
      serve_asset_request(owned.table, "qm://localhost/assets/index-D6pjr47d.js", kSettings);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.found_key, std::optional<std::string>("/index.html"));
  EXPECT_EQ(r.content_type, "text/html");
}

TEST(ServingRules, SendsNoPolicyHeaderWhenNoneIsConfigured) {
  const auto owned = testing::page_table();
  const AssetResponse r =
      serve_asset_request(owned.table, "qm://localhost/", ServeSettings{std::nullopt, "qm://x"});
  EXPECT_FALSE(header(r, "Content-Security-Policy").has_value());
}

TEST(ServingRules, PageHeaderCarriesTheConfiguredDirectivesAndTheScriptHash) {
  const auto owned = testing::page_table();
  const AssetResponse r = serve_asset_request(owned.table, "qm://localhost/", kSettings);
  // The expected value is the configured directives followed by the script hash at the end of
  // script-src.
  EXPECT_EQ(
      header(r, "Content-Security-Policy"),
      std::optional<std::string>("default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' "
                                 "asset: http://asset.localhost data:; style-src 'self' 'unsafe-inline'; "
                                 "script-src 'self' " +
                                 kScriptHash));
}

struct PathCase {
  const char* address;
  const char* path;
};
class RequestPaths : public ::testing::TestWithParam<PathCase> {};
// The cases show that the default "index.html" applies to "/" and to a bare host, and that only
// one trailing slash is trimmed, as in "a//" to "a/". A query or fragment is cut at whichever of
// '?' and '#' comes first. Malformed escapes such as "%2" and "%G1" stay as written, %2F becomes a
// real slash, and a decoded byte that is not UTF-8 is replaced.
TEST_P(RequestPaths, FollowTheCutTrimDecodeRules) {
  EXPECT_EQ(detail::request_path(GetParam().address), GetParam().path);
}
INSTANTIATE_TEST_SUITE_P(
    Addresses, RequestPaths,
    ::testing::Values(PathCase{"qm://localhost/", "index.html"}, PathCase{"qm://localhost", "index.html"},
                      PathCase{"qm://localhost/a/b/", "a/b"}, PathCase{"qm://localhost/a?x=/y", "a"},
                      PathCase{"qm://localhost/a#frag?x", "a"}, PathCase{"qm://localhost/a%20b", "a b"},
                      PathCase{"qm://localhost/a%2", "a%2"}, PathCase{"qm://localhost/a%G1", "a%G1"},
                      PathCase{"qm://localhost/a%FF", "a\xEF\xBF\xBD"},
                      PathCase{"qm://localhost/%2Findex", "/index"},
                      PathCase{"qm://localhost/%E4%BD%A0", "\xE4\xBD\xA0"},
                      PathCase{"qm://localhost/%E4%BD", "\xEF\xBF\xBD"},
                      PathCase{"qm://localhost/a//", "a/"}));

struct KeyCase {
  const char* path;
  const char* key;
};
class AssetKeys : public ::testing::TestWithParam<KeyCase> {};
// Paths are split on '/' and '\', empty and "." segments are dropped, ".." is kept, and the rest
// is joined behind a leading slash. For example, "a//b/" gives "/a/b", and "" gives "/".
TEST_P(AssetKeys, JoinSegmentsDroppingEmptyAndDot) {
  EXPECT_EQ(detail::asset_key(GetParam().path), GetParam().key);
}
INSTANTIATE_TEST_SUITE_P(Paths, AssetKeys,
                         ::testing::Values(KeyCase{"", "/"}, KeyCase{"/", "/"},
                                           KeyCase{"index.html", "/index.html"}, KeyCase{"a//b/", "/a/b"},
                                           KeyCase{"a/./b", "/a/b"}, KeyCase{"a/../b", "/a/../b"},
                                           KeyCase{"a\\b", "/a/b"}, KeyCase{".html", "/.html"},
                                           KeyCase{"/index.html", "/index.html"}));

// Percent escapes are decoded first, and invalid UTF-8 is repaired after. In the last case, the
// bytes E4 BD are cut off by the next E4 and become one replacement, and the following E4 BD A0 is
// a whole sequence and stays.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubsequence) {
  EXPECT_EQ(detail::percent_decode_lossy("ok"), "ok");
  EXPECT_EQ(detail::percent_decode_lossy("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(detail::percent_decode_lossy("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(detail::percent_decode_lossy("\xE4\xBD"), "\xEF\xBF\xBD");
  // Overlong and surrogate encodings count one replacement per byte, while a truncated valid
  // prefix counts one in all.
  EXPECT_EQ(detail::percent_decode_lossy("\xED\xA0\x80"),
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogates are not UTF-8
  EXPECT_EQ(detail::percent_decode_lossy("\xF0\x9F\x98\x80x"), "\xF0\x9F\x98\x80x");
  EXPECT_EQ(detail::percent_decode_lossy("%E4%BD%E4%BD%A0"),
            "\xEF\xBF\xBD\xE4\xBD\xA0");  // decoded, then repaired
}

struct TypeCase {
  const char* path;
  std::string bytes;
  const char* type;
};
class ContentTypes : public ::testing::TestWithParam<TypeCase> {};
// A PNG signature wins over any extension, and an HTML doctype wins over ".js". An ".svg"
// extension wins over a doctype, and an unknown extension falls back to text/html.
TEST_P(ContentTypes, SignatureFirstThenExtension) {
  EXPECT_EQ(detail::content_type_for(GetParam().path, GetParam().bytes), GetParam().type);
}
INSTANTIATE_TEST_SUITE_P(Files, ContentTypes,
                         ::testing::Values(TypeCase{"assets/a.js", "const a = 1;", "text/javascript"},
                                           TypeCase{"assets/a.mjs", "export {}", "text/javascript"},
                                           TypeCase{"assets/a.css", "body{}", "text/css"},
                                           TypeCase{"index.html", "<p>x</p>", "text/html"},
                                           TypeCase{"index", "<!DOCTYPE html><html></html>", "text/html"},
                                           TypeCase{"assets/a.js", "<!doctype html>\n<html>", "text/html"},
                                           TypeCase{"a.unknown", "plain words", "text/html"},
                                           TypeCase{"img.png", "\x89PNG\r\n\x1a\nrest", "image/png"},
                                           TypeCase{"a.js", "\x89PNG\r\n\x1a\nrest", "image/png"},
                                           TypeCase{"pic.svg", "<!doctype html><svg/>", "image/svg+xml"}));

}  // namespace
}  // namespace qm::context
