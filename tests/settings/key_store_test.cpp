// The credential entry and load_api_key against an in-memory store.
#include "settings/key_store.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_credential_store.h"

namespace qm::settings {
namespace {

using platform::credentials::CredentialError;
using testing::FakeCredentialStore;

// The target name shared by the opened entry and by the records the fake store is seeded with.
const std::string kTarget = "codex-api-key.Quillmote AI Assistant";

// Builds raw bytes from a list, so zero bytes and values above 0x7F can be written literally.
std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

// Each UTF-16 code unit is written low byte first, with no terminating zero unit, so "AB" becomes
// four bytes. A character above U+FFFF becomes a surrogate pair of four bytes.
TEST(KeyBlob, EncodesUtf16LittleEndianWithoutTerminator) {
  EXPECT_EQ(detail::encode_key_blob(""), std::string());
  EXPECT_EQ(detail::encode_key_blob("AB"), bytes({'A', 0, 'B', 0}));
  EXPECT_EQ(detail::encode_key_blob("é"), bytes({0xE9, 0x00}));
  EXPECT_EQ(detail::encode_key_blob("中"), bytes({0x2D, 0x4E}));
  EXPECT_EQ(detail::encode_key_blob("😀"), bytes({0x3D, 0xD8, 0x00, 0xDE}));
}

// Each kind of malformed UTF-8 gives no blob at all rather than a substituted character.
TEST(KeyBlob, RefusesTextThatIsNotUtf8) {
  EXPECT_FALSE(detail::encode_key_blob("\xFF"));
  EXPECT_FALSE(detail::encode_key_blob("\xC3"));              // cut short
  EXPECT_FALSE(detail::encode_key_blob("\xC0\xAF"));          // overlong
  EXPECT_FALSE(detail::encode_key_blob("\xED\xA0\x80"));      // a surrogate
  EXPECT_FALSE(detail::encode_key_blob("\xF4\x90\x80\x80"));  // past U+10FFFF
}

struct DecodeCase {
  const char* name;
  std::string blob;
  std::optional<std::string> text;
};

// Decoding needs an even byte count, and surrogates must come as a high unit followed by a low
// one. Zero units are kept as zero bytes, so the text is not cut at the first zero.
TEST(KeyBlob, DecodesStrictly) {
  const DecodeCase cases[] = {
      {"empty", "", std::string()},
      {"ASCII", bytes({'s', 0, 'k', 0}), "sk"},
      {"BMP", bytes({0x2D, 0x4E}), "中"},
      {"pair", bytes({0x3D, 0xD8, 0x00, 0xDE}), "😀"},
      {"zero unit kept", bytes({'a', 0, 0, 0, 'b', 0}), std::string("a\0b", 3)},
      {"odd length", bytes({'a', 0, 'b'}), std::nullopt},
      {"one byte", bytes({'a'}), std::nullopt},
      {"high surrogate at the end", bytes({'a', 0, 0x3D, 0xD8}), std::nullopt},
      {"high surrogate before a letter", bytes({0x3D, 0xD8, 'a', 0}), std::nullopt},
      {"two high surrogates", bytes({0x3D, 0xD8, 0x3D, 0xD8}), std::nullopt},
      {"low surrogate alone", bytes({0x00, 0xDE, 'a', 0}), std::nullopt},
      {"low before high", bytes({0x00, 0xDE, 0x3D, 0xD8}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::decode_key_blob(c.blob), c.text) << c.name;
  }
}

// Text mixing one-, two-, three- and four-byte UTF-8 comes back unchanged after encoding and
// decoding.
TEST(KeyBlob, RoundTripsEveryKindOfCharacter) {
  const std::string text = "sk-Aé中😀~!";
  EXPECT_EQ(detail::decode_key_blob(*detail::encode_key_blob(text)), text);
}

// Opening only builds the entry: fixed user and target names, an empty alias and a comment of at
// most 256 bytes, with zero store reads and writes.
TEST(KeyEntry, OpensWithTheFixedAttributesWithoutTouchingTheStore) {
  FakeCredentialStore store;
  Result<CredentialEntry> entry = open_key_entry(store);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->user_name(), "codex-api-key");
  EXPECT_EQ(entry->target_name(), kTarget);
  EXPECT_EQ(entry->alias(), "");
  EXPECT_FALSE(entry->comment().empty());
  EXPECT_LE(entry->comment().size(), 256u);
  EXPECT_EQ(store.reads() + store.writes(), 0);
}

// flags, type and persist are fixed values in each written record, and the blob is the key as
// little-endian UTF-16.
TEST(KeyEntry, WritesTheWholeRecord) {
  FakeCredentialStore store;
  Result<CredentialEntry> entry = open_key_entry(store);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->write_key("sk-key"));
  const auto record = store.get(kTarget);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->flags, 0u);
  EXPECT_EQ(record->type, 1u);
  EXPECT_EQ(record->persist, 3u);
  EXPECT_EQ(record->target_name, kTarget);
  EXPECT_EQ(record->user_name, "codex-api-key");
  EXPECT_EQ(record->target_alias, "");
  EXPECT_EQ(record->comment, entry->comment());
  EXPECT_EQ(record->blob, bytes({'s', 0, 'k', 0, '-', 0, 'k', 0, 'e', 0, 'y', 0}));
}

// The limit counts UTF-16 code units after encoding: 1280 'k' pass, while 1281 fail with kFailure
// and the store's write count stays at 1.
TEST(KeyEntry, KeyLimitIsCheckedBeforeTheStore) {
  FakeCredentialStore store;
  Result<CredentialEntry> entry = open_key_entry(store);
  ASSERT_TRUE(entry);
  const std::string longest(1280, 'k');
  EXPECT_TRUE(entry->write_key(longest));
  EXPECT_EQ(store.writes(), 1);

  const auto refused = entry->write_key(std::string(1281, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CredentialError::Kind::kFailure);
  EXPECT_EQ(store.writes(), 1);  // never called
  // 640 characters outside the basic plane are 1280 code units: the limit exactly.
  std::string astral;
  for (int i = 0; i < 640; ++i) astral += "😀";
  EXPECT_TRUE(entry->write_key(astral));
  EXPECT_FALSE(entry->write_key(astral + "a"));

  // The read returns the 640-character key, so the refused write of that key plus "a" left the
  // stored record alone.
  const auto kept = entry->read_key();
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, astral);
}

// With nothing stored, a read gives kMissing. Injected failures pass through with their kind and
// code unchanged, even a kMissing on a write.
TEST(KeyEntry, StoreErrorsKeepTheirKind) {
  FakeCredentialStore store;
  Result<CredentialEntry> entry = open_key_entry(store);
  ASSERT_TRUE(entry);
  auto read = entry->read_key();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, CredentialError::Kind::kMissing);

  store.fail_reads(CredentialError{CredentialError::Kind::kFailure, 1312});
  read = entry->read_key();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, CredentialError::Kind::kFailure);
  EXPECT_EQ(read.error().code, 1312u);

  store.fail_writes(CredentialError{CredentialError::Kind::kMissing, 1168});
  auto written = entry->write_key("sk-0123456789");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, CredentialError::Kind::kMissing);
}

struct LoadCase {
  const char* name;
  std::optional<std::string> blob;  // nothing: no credential
  bool ok;
  std::optional<std::string> key;
};

// load_api_key treats no credential as success with no key, and an empty blob as success with
// empty text. A blob that won't decode is a failure with the read text.
TEST(LoadApiKey, OutcomesByStoredBlob) {
  const LoadCase cases[] = {
      {"nothing stored", std::nullopt, true, std::nullopt},
      {"a key", *detail::encode_key_blob("sk-0123456789ab"), true, "sk-0123456789ab"},
      {"empty blob is the empty text", std::string(), true, std::string()},
      {"odd length", bytes({'a', 0, 'b'}), false, std::nullopt},
      {"unpaired high surrogate", bytes({'a', 0, 0x3D, 0xD8}), false, std::nullopt},
      {"unpaired low surrogate", bytes({0x00, 0xDE}), false, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeCredentialStore store;
    if (c.blob) store.put(kTarget, *c.blob);
    Result<std::optional<std::string>> loaded = load_api_key(store);
    ASSERT_EQ(loaded.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*loaded, c.key) << c.name;
    } else {
      EXPECT_EQ(loaded.error(), "无法读取保存的 API Key，请检查系统凭据管理器。") << c.name;
    }
  }
}

// A store failure other than a missing credential maps to the same read text.
TEST(LoadApiKey, OtherStoreFailuresGiveTheReadText) {
  FakeCredentialStore store;
  store.fail_reads(CredentialError{CredentialError::Kind::kFailure, 1312});
  Result<std::optional<std::string>> loaded = load_api_key(store);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "无法读取保存的 API Key，请检查系统凭据管理器。");
}

// Only the target name selects the record; a different user name and comment don't stop the load.
TEST(LoadApiKey, ReadsAKeyWrittenByAnotherToolUnderTheTarget) {
  FakeCredentialStore store;
  platform::credentials::CredentialRecord other;
  other.target_name = kTarget;
  other.user_name = "someone-else";
  other.comment = "written elsewhere";
  other.blob = *detail::encode_key_blob("sk-from-another-tool");
  ASSERT_TRUE(store.write(other));
  Result<std::optional<std::string>> loaded = load_api_key(store);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, "sk-from-another-tool");
}

}  // namespace
}  // namespace qm::settings

namespace qm::settings {
namespace {

// Attribute limits are checked before any store call: an over-long comment makes both read and
// write fail with kFailure after zero store calls. The other cases pin the bounds: an empty target
// is rejected, the user name may be 513 but not 514, alias and comment 256 but not 257, and the
// target 32767 but not 32768.
TEST(KeyEntry, AttributeOverItsLimitIsAFailureBeforeTheStore) {
  FakeCredentialStore store;
  const std::string long_comment(257, 'c');
  CredentialEntry entry(store, "codex-api-key", kTarget, "", long_comment);
  EXPECT_FALSE(entry.attributes_within_limits());
  const auto read = entry.read_key();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, CredentialError::Kind::kFailure);
  const auto written = entry.write_key("sk-0123456789");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, CredentialError::Kind::kFailure);
  EXPECT_EQ(store.reads() + store.writes(), 0);

  EXPECT_FALSE(CredentialEntry(store, "u", "", "", "").attributes_within_limits());
  EXPECT_FALSE(CredentialEntry(store, std::string(514, 'u'), "t", "", "").attributes_within_limits());
  EXPECT_TRUE(CredentialEntry(store, std::string(513, 'u'), "t", "", "").attributes_within_limits());
  EXPECT_FALSE(CredentialEntry(store, "u", "t", std::string(257, 'a'), "").attributes_within_limits());
  EXPECT_TRUE(
      CredentialEntry(store, "u", std::string(32767, 't'), std::string(256, 'a'), std::string(256, 'c'))
          .attributes_within_limits());
  EXPECT_FALSE(CredentialEntry(store, "u", std::string(32768, 't'), "", "").attributes_within_limits());
}

}  // namespace
}  // namespace qm::settings
