/*
 * Checks that Url::parse keeps the host, port, path and query exactly as written beside its
 * normalised text(). It records user info and fragment only as present or absent, and gives no
 * written parts for a URL without an authority. It then checks percent_decode on good, mixed-case
 * and malformed escapes.
 */
#include "common/url.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(UrlWrittenParts, AreKeptBesideTheNormalisedText) {
  // In text() the scheme and host are lowercased, the default port 443 dropped, the dot segment
  // resolved and the quotes escaped, while written() keeps each piece untouched.
  std::optional<Url> url = Url::parse("HTTPS://Host.Example:443/a/{{x}}/../b?q='1'#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->text(), "https://host.example/a/b?q=%271%27#frag");
  ASSERT_TRUE(url->written().has_value());
  const Url::WrittenParts& written = *url->written();
  EXPECT_FALSE(written.user_info);
  EXPECT_EQ(written.host, "Host.Example");
  EXPECT_EQ(written.port, std::optional<std::string>("443"));
  EXPECT_EQ(written.path, "/a/{{x}}/../b");
  EXPECT_EQ(written.query, std::optional<std::string>("q='1'"));
  EXPECT_TRUE(written.fragment);
}

TEST(UrlWrittenParts, NoneAreOptionalWhenNotWritten) {
  std::optional<Url> url = Url::parse("http://u@h");
  ASSERT_TRUE(url.has_value());
  ASSERT_TRUE(url->written().has_value());
  EXPECT_TRUE(url->written()->user_info);
  EXPECT_EQ(url->written()->host, "h");
  EXPECT_FALSE(url->written()->port.has_value());
  EXPECT_EQ(url->written()->path, "");
  EXPECT_FALSE(url->written()->query.has_value());
  EXPECT_FALSE(url->written()->fragment);
}

TEST(UrlWrittenParts, NoneForAUrlWithoutAnAuthority) {
  std::optional<Url> url = Url::parse("mailto:someone@example.com");
  ASSERT_TRUE(url.has_value());
  EXPECT_FALSE(url->written().has_value());
}

TEST(PercentDecode, DecodesEscapesOfEitherCaseAndKeepsBrokenOnesAsWritten) {
  EXPECT_EQ(percent_decode("a%41%6a%2F"), "aAj/");
  // Escapes decode to raw bytes, an embedded zero byte included, so the expected string is built
  // with an explicit length of 2.
  EXPECT_EQ(percent_decode("%FF%00"), std::string("\xFF\0", 2));
  // A '%' not followed by two hex digits stays literal, so '%%41' keeps the first '%' and decodes
  // the escape after it.
  EXPECT_EQ(percent_decode("%%41"), "%A");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%g1%"), "%g1%");
}

}  // namespace
}  // namespace qm
