#pragma once
// Verifying a package against a minisign signature: the key and signature files as
// the update settings and manifests carry them (each Base64 of the whole file).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::updates {

// The whole check: decode both, verify, then the signed-version rule.
bool verify_update_signature(std::string_view pubkey_base64, std::string_view signature_base64,
                             std::string_view data, std::string_view version);

// The steps of the check, each tried on its own by the tests and fuzzers.
namespace detail {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the data
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// `base64_file`: Base64 of a public-key file (a comment line, then the key line).
std::optional<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_file);
// `base64_file`: Base64 of a signature file (untrusted comment, signature, trusted
// comment, global signature).
std::optional<MinisignSignature> decode_minisign_signature(std::string_view base64_file);

// Key id, signature over the data and global signature over signature + trusted comment.
bool minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data);

// The signed-version rule: the first tab-separated part of the trusted comment that
// begins with "version:" must name `version` (leading "v" ignored; compared as semantic
// versions when both read as such, else as written). No such part passes.
bool trusted_comment_allows_version(std::string_view trusted_comment, std::string_view version);

}  // namespace detail

}  // namespace qm::updates
