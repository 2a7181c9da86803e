/*
 * Checks three rules on API keys through tables and fixed values: which keys are accepted, how a
 * key is shown masked, and the 64-hex-digit fingerprint computed from its exact bytes. Each table
 * case carries its own name into the failure message, since one test runs them all.
 */
#include "settings/api_key.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::settings {
namespace {

// Eight bullets, each a three-byte UTF-8 character, make a 24-byte string; this is the mask for
// any key too short or not all ASCII.
const std::string kEightBullets = "••••••••";

// Builds a key of 'k' bytes with the byte at pos replaced by insert; a two-byte insert such as "é"
// adds a byte, so (2047, 0, "é") gives 2048 bytes and only the byte rule fails.
std::string with_byte_at(std::size_t length, std::size_t pos, std::string insert) {
  std::string key(length, 'k');
  return key.replace(pos, 1, insert);
}

struct KeyCase {
  const char* name;
  std::string key;
  bool valid;
};

TEST(ApiKeyRule, TableOfKeys) {
  // Accepted keys hold 12 to 2048 bytes, each from '!' to '~'. Space, control bytes, DEL and any
  // non-ASCII byte reject the key wherever they sit.
  const KeyCase cases[] = {
      {"empty", "", false},
      {"11 bytes", std::string(11, 'a'), false},
      {"12 bytes", std::string(12, 'a'), true},
      {"2048 bytes", std::string(2048, 'Z'), true},
      {"2049 bytes", std::string(2049, 'Z'), false},
      {"lowest printable", std::string(12, '!'), true},
      {"highest printable", std::string(12, '~'), true},
      {"space first", with_byte_at(20, 0, " "), false},
      {"space inside", with_byte_at(20, 10, " "), false},
      {"space last", with_byte_at(20, 19, " "), false},
      {"tab", with_byte_at(20, 5, "\t"), false},
      {"line feed", with_byte_at(20, 5, "\n"), false},
      {"zero byte", with_byte_at(20, 5, std::string(1, '\0')), false},
      {"DEL", with_byte_at(20, 5, "\x7F"), false},
      {"non-ASCII", with_byte_at(20, 5, "é"), false},
      {"non-ASCII in 2048", with_byte_at(2047, 0, "é"), false},
      {"sk- style", "sk-abc123_DEF-456.xyz", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_api_key(c.key), c.valid) << c.name;
  }
}

struct MaskCase {
  const char* name;
  std::string key;
  std::string masked;
};

TEST(ApiKeyMask, TableOfKeys) {
  // An all-ASCII key of at least 12 bytes shows its first 3 bytes, four bullets and its last 4
  // bytes. Space and tab are ASCII, so they still get this long form. A shorter key, or one with
  // any non-ASCII byte, gets the eight bullets.
  const MaskCase cases[] = {
      {"empty", "", kEightBullets},
      {"11 bytes", "abcdefghijk", kEightBullets},
      {"12 ASCII bytes", "abcdefghijkl", "abc••••ijkl"},
      {"long key", "sk-" + std::string(100, 'x') + "WXYZ", "sk-••••WXYZ"},
      {"12+ bytes with one non-ASCII", "abcdefghijké", kEightBullets},
      {"non-ASCII in front", "ébcdefghijklmnop", kEightBullets},
      {"ASCII with a space is still masked the long way", "ab defghijkl", "ab ••••ijkl"},
      {"ASCII with a tab", "\tbcdefghijkl", "\tbc••••ijkl"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_api_key(c.key), c.masked) << c.name;
  }
  // 3 + 4 × 3 + 4 = 19 bytes, because each bullet takes three bytes.
  EXPECT_EQ(mask_api_key("abcdefghijkl").size(), 19u);
}

TEST(ApiKeyFingerprint, KnownDigests) {
  // Fixed digests for the empty text and "abc" pin the exact hash and its lower-case hex form.
  EXPECT_EQ(compute_key_fingerprint(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(compute_key_fingerprint("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// No trimming happens: a leading space or a trailing line feed changes the fingerprint, and the
// same key always gives the same one.
TEST(ApiKeyFingerprint, SurroundingWhiteSpaceCounts) {
  const std::string key = "sk-0123456789abcdef";
  const std::string fp = compute_key_fingerprint(key);
  EXPECT_EQ(fp.size(), 64u);
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(fp, compute_key_fingerprint(" " + key));
  EXPECT_NE(fp, compute_key_fingerprint(key + "\n"));
  EXPECT_EQ(fp, compute_key_fingerprint(key));
}

// The input's length, not a terminator, bounds what is hashed.
TEST(ApiKeyFingerprint, ZeroBytesAreHashedToo) {
  EXPECT_NE(compute_key_fingerprint(std::string("a\0b", 3)), compute_key_fingerprint("ab"));
}

}  // namespace
}  // namespace qm::settings
