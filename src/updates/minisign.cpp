/*
 * Checks a minisign signature over update data with libsodium, then applies a signed-version rule.
 * The key and the signature each arrive as Base64 of a whole minisign file. Each is decoded to
 * text and split into lines, and its key or signature line is decoded from Base64 a second time
 * into fixed-size fields. minisign_verify requires matching key ids, an Ed25519 signature over the
 * data (or over its BLAKE2b-512 digest when prehashed), and a global signature over the signature
 * bytes plus the trusted comment.
 */
#include "updates/minisign.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sodium.h>

#include "common/semver.h"

namespace qm::updates {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// libsodium is initialised once, on first use, through a function-local static; later calls return
// the stored outcome, and a failed initialisation makes every decoding and verification step fail.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Strict Base64 (standard alphabet, padded); nothing on any stray character.
std::optional<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Every 4 characters give at most 3 bytes, plus 3 spare; for example, 12 characters get a
  // 12-byte buffer, which is later cut to the real length.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // The decoder may stop early at a character it cannot use, so requiring the whole input to be
  // consumed rejects trailing text such as a final newline.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

// Lines of a small text file; "\r\n" endings read like "\n", and one final newline is allowed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Example: "a\r\nb\n" gives "a" and "b", because the final newline leaves nothing to loop on;
  // "a\n\n" gives "a" and one empty line.
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

}  // namespace

namespace detail {

std::optional<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return std::nullopt;
  auto lines = split_lines(*file);
  if (lines.size() != 2 || lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix)
    return std::nullopt;
  auto raw = decode_base64(lines[1]);
  // The 42 bytes are 2 algorithm bytes, which must be "Ed", then an 8-byte key id and the 32-byte
  // public key.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return std::nullopt;
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

std::optional<MinisignSignature> decode_minisign_signature(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return std::nullopt;
  auto lines = split_lines(*file);
  if (lines.size() != 4 || lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix ||
      lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix)
    return std::nullopt;
  auto raw = decode_base64(lines[1]);
  // The 74 bytes are 2 algorithm bytes, an 8-byte key id and a 64-byte signature; "ED" signs the
  // data's digest, "Ed" the data itself, and anything else is refused.
  if (!raw || raw->size() != 74) return std::nullopt;
  MinisignSignature sig;
  std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm == "ED") {
    sig.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::nullopt;
  }
  copy_bytes(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(sig.signature, std::string_view(*raw).substr(10, 64));
  // Kept byte for byte, because the global signature is checked over exactly this text.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return std::nullopt;
  copy_bytes(sig.global_signature, *global);
  return sig;
}

bool minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::string_view data) {
  if (!sodium_ready()) return false;
  if (key.key_id != signature.key_id) return false;
  bool data_ok = false;
  if (signature.prehashed) {
    // Unkeyed BLAKE2b at its largest size; the static_assert pins it to the 64 bytes the prehashed
    // scheme signs.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    static_assert(crypto_generichash_BYTES_MAX == 64);
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    data_ok =
        crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data()) == 0;
  } else {
    data_ok = crypto_sign_verify_detached(signature.signature.data(),
                                          reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                          key.key.data()) == 0;
  }
  if (!data_ok) return false;
  // The global signature covers the 64 signature bytes followed by the trusted comment, so the
  // comment, and the version it names, cannot change without breaking it.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  global_message += signature.trusted_comment;
  return crypto_sign_verify_detached(signature.global_signature.data(),
                                     reinterpret_cast<const unsigned char*>(global_message.data()),
                                     global_message.size(), key.key.data()) == 0;
}

bool trusted_comment_allows_version(std::string_view trusted_comment, std::string_view version) {
  constexpr std::string_view kVersionPrefix = "version:";
  std::size_t start = 0;
  while (true) {
    std::size_t tab = trusted_comment.find('\t', start);
    std::string_view part = trusted_comment.substr(start, tab == std::string_view::npos ? tab : tab - start);
    // Only the first part starting with "version:" decides. Example: the comment
    // "t:1\tversion:v1.2.0" and the version "1.2.0" both parse once the "v" is dropped, and
    // compare equal; if either fails to parse, the texts are compared exactly as written.
    if (part.substr(0, kVersionPrefix.size()) == kVersionPrefix) {
      std::string_view signed_version = part.substr(kVersionPrefix.size());
      auto a = parse_semver(strip_leading_v(signed_version));
      auto b = parse_semver(strip_leading_v(version));
      if (a && b) return *a == *b;
      return signed_version == version;
    }
    // The last part was reached without any version part, so the rule passes.
    if (tab == std::string_view::npos) return true;
    start = tab + 1;
  }
}

}  // namespace detail

bool verify_update_signature(std::string_view pubkey_base64, std::string_view signature_base64,
                             std::string_view data, std::string_view version) {
  auto key = detail::decode_minisign_public_key(pubkey_base64);
  auto signature = detail::decode_minisign_signature(signature_base64);
  if (!key || !signature) return false;
  if (!detail::minisign_verify(*key, *signature, data)) return false;
  return detail::trusted_comment_allows_version(signature->trusted_comment, version);
}

}  // namespace qm::updates
