/*
 * Tests update-signature checking against signatures made by the real minisign tool through
 * TestSigner. Prehashed and legacy signatures both verify, and a change to the package, the
 * signing key, the key id, the global signature or the trusted comment makes
 * verify_update_signature return false. A table checks how a version named in the trusted comment
 * must match the update's version. The last tests show the decoders refusing malformed key and
 * signature files and accepting the built-in key.
 */
#include "updates/minisign.h"

#include <gtest/gtest.h>

#include "qm/builtins.h"
#include "test_signer.h"

namespace qm::updates {
namespace {

using detail::decode_minisign_public_key;
using detail::decode_minisign_signature;
using test::from_base64;
using test::TestSigner;
using test::to_base64;

// Each TestSigner runs minisign -G, so key pairs are made once per suite and freed in
// TearDownTestSuite rather than per test. other_ is a second, unrelated key pair.
class Signatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    signer_ = new TestSigner();
    other_ = new TestSigner();
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete other_;
  }
  static TestSigner* signer_;
  static TestSigner* other_;
  // The explicit length 18 keeps the literal past its embedded zero byte, and the 5000 "x" bytes
  // make the package longer than one small buffer.
  const std::string package_ = std::string("MZ\x90\x00 package bytes", 18) + std::string(5000, 'x');
};
TestSigner* Signatures::signer_ = nullptr;
TestSigner* Signatures::other_ = nullptr;

// Rewrites one line of a signature file (as Base64) with `edit`.
template <typename Edit>
std::string edit_line(const std::string& signature_base64, int line, Edit edit) {
  std::string file = from_base64(signature_base64);
  std::size_t start = 0;
  // Each step moves start just past the next newline, so `line` newlines must exist before the
  // wanted line.
  for (int i = 0; i < line; ++i) start = file.find('\n', start) + 1;
  std::size_t end = file.find('\n', start);
  std::string text = file.substr(start, end - start);
  // end points at the newline, so the newline survives and only the line's text is swapped.
  file.replace(start, end - start, edit(text));
  return to_base64(file);
}

// The comment names version 0.6.0, so the version rule passes and only the signature form varies.
// decoded->prehashed must be the opposite of the legacy flag.
TEST_F(Signatures, PrehashedAndLegacyBothVerify) {
  for (bool legacy : {false, true}) {
    std::string sig = signer_->sign(package_, "timestamp:1\tversion:0.6.0", legacy);
    auto decoded = decode_minisign_signature(sig);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->prehashed, !legacy);
    EXPECT_TRUE(verify_update_signature(signer_->pubkey_base64(), sig, package_, "0.6.0")) << legacy;
  }
}

// Flipping one low bit at offset 100 must break both signature forms.
TEST_F(Signatures, AFlippedPackageByteFails) {
  for (bool legacy : {false, true}) {
    std::string sig = signer_->sign(package_, "timestamp:1", legacy);
    std::string changed = package_;
    changed[100] ^= 0x01;
    EXPECT_FALSE(verify_update_signature(signer_->pubkey_base64(), sig, changed, "0.6.0")) << legacy;
  }
}

// Signed by other_ but checked with signer_'s public key.
TEST_F(Signatures, AnotherKeyFails) {
  std::string sig = other_->sign(package_, "timestamp:1");
  EXPECT_FALSE(verify_update_signature(signer_->pubkey_base64(), sig, package_, "0.6.0"));
}

// Index 2 is the byte just after the two-byte algorithm id. The signature still decodes, so the
// failure has to come from comparing the key id with the public key's.
TEST_F(Signatures, AWrongKeyIdFailsEvenWithAGoodSignature) {
  std::string sig = signer_->sign(package_, "timestamp:1");
  std::string changed = edit_line(sig, 1, [](const std::string& line) {
    std::string raw = from_base64(line);
    raw[2] ^= 0x01;  // first byte of the key id
    return to_base64(raw);
  });
  EXPECT_TRUE(decode_minisign_signature(changed));
  EXPECT_FALSE(verify_update_signature(signer_->pubkey_base64(), changed, package_, "0.6.0"));
}

// Flips one bit in byte 10 of the global signature, which covers the signature and the trusted
// comment.
TEST_F(Signatures, ABrokenGlobalSignatureFails) {
  std::string sig = signer_->sign(package_, "timestamp:1");
  std::string changed = edit_line(sig, 3, [](const std::string& line) {
    std::string raw = from_base64(line);
    raw[10] ^= 0x40;
    return to_base64(raw);
  });
  EXPECT_FALSE(verify_update_signature(signer_->pubkey_base64(), changed, package_, "0.6.0"));
}

// Dropping the version field alone would be accepted (see the "file:x\thashed" row below), so this
// failure comes from the global signature no longer matching the edited comment.
TEST_F(Signatures, AnEditedTrustedCommentFails) {
  std::string sig = signer_->sign(package_, "timestamp:1\tversion:0.6.0");
  std::string changed =
      edit_line(sig, 2, [](const std::string&) { return std::string("trusted comment: timestamp:1"); });
  EXPECT_FALSE(verify_update_signature(signer_->pubkey_base64(), changed, package_, "0.6.0"));
}

struct VersionCase {
  const char* comment;
  const char* update_version;
  bool accepted;
};
// Adds parameters to the Signatures fixture so these rows use the same static key pairs.
class SignedVersion : public Signatures, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(SignedVersion, TrustedCommentMustNameTheUpdate) {
  std::string sig = signer_->sign(package_, GetParam().comment);
  EXPECT_EQ(verify_update_signature(signer_->pubkey_base64(), sig, package_, GetParam().update_version),
            GetParam().accepted)
      << GetParam().comment;
}

// A leading "v" is ignored on either side, while a build suffix is compared ("+2" against "+1"
// fails). A comment with no version field is accepted. The row with 0.6.0 then 0.7.0 is accepted
// for 0.6.0. Versions that are not SemVer are compared as text, and a space after the colon makes
// the version differ.
INSTANTIATE_TEST_SUITE_P(Table, SignedVersion,
                         ::testing::Values(VersionCase{"timestamp:1\tversion:0.6.0", "0.6.0", true},
                                           VersionCase{"timestamp:1\tversion:v0.6.0", "0.6.0", true},
                                           VersionCase{"version:0.6.0\tfile:x", "v0.6.0", true},
                                           VersionCase{"timestamp:1\tversion:0.7.0", "0.6.0", false},
                                           VersionCase{"timestamp:1\tversion:0.6.0+2", "0.6.0+1", false},
                                           VersionCase{"timestamp:1\tfile:x\thashed", "0.6.0", true},
                                           VersionCase{"version:0.6.0\tversion:0.7.0", "0.6.0", true},
                                           VersionCase{"version:build-7", "build-7", true},
                                           VersionCase{"version:build-7", "build-8", false},
                                           VersionCase{"version: 0.6.0", "0.6.0", false}));

// Refuses text that is not Base64, key and signature files whose payload lines are too short, and
// a key file whose first line lacks the "untrusted comment:" prefix. Accepts the well-formed key
// file.
TEST(MinisignDecode, RefusesMalformedInput) {
  EXPECT_FALSE(decode_minisign_public_key("not base64!"));
  EXPECT_FALSE(decode_minisign_public_key(to_base64("untrusted comment: x\nAAAA\n")));
  EXPECT_FALSE(decode_minisign_public_key(
      to_base64("no comment\nRWSnGkjPyqfmNbVUh8VGxzOom33I0puf6RS8bAOtRmNfpA8DqN7T5nWR\n")));
  EXPECT_TRUE(decode_minisign_public_key(
      to_base64("untrusted comment: minisign public key "
                "35E6A7CACF481AA7\nRWSnGkjPyqfmNbVUh8VGxzOom33I0puf6RS8bAOtRmNfpA8DqN7T5nWR\n")));
  EXPECT_FALSE(
      decode_minisign_signature(to_base64("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n")));
}

TEST(MinisignDecode, ReadsTheBuiltInKey) {
  // The key the built program trusts must be one this reader accepts.
  EXPECT_TRUE(decode_minisign_public_key(builtins::update_pubkey));
}

}  // namespace
}  // namespace qm::updates
