/*
 * Defines the API key's form rule, its masked display and its SHA-256 fingerprint, all working on
 * the key's raw bytes. The masking shares the 12-byte minimum with the form check.
 */
#include "settings/api_key.h"

#include <sodium.h>

#include <array>

namespace qm::settings {
namespace {

constexpr std::size_t kMinKeyBytes = 12;
constexpr std::size_t kMaxKeyBytes = 2048;
constexpr std::string_view kBullet = "\xE2\x80\xA2";  // U+2022

std::string bullets(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += kBullet;
  return out;
}

}  // namespace

bool is_valid_api_key(std::string_view key) {
  if (key.size() < kMinKeyBytes || key.size() > kMaxKeyBytes) return false;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E) return false;
  }
  return true;
}

std::string mask_api_key(std::string_view key) {
  // Bytes are sliced below, so a short key or one holding any non-ASCII byte becomes eight bullets
  // instead of being cut mid-character. At 12 bytes or more, the first three and the last four
  // never overlap.
  if (key.size() < kMinKeyBytes) return bullets(8);
  for (const char c : key) {
    if (static_cast<unsigned char>(c) >= 0x80) return bullets(8);
  }
  // All ASCII here, so bytes are characters.
  std::string out(key.substr(0, 3));
  out += bullets(4);
  // Example: "abcdefghijkl" becomes "abc", four bullets, then "ijkl". Each bullet is three UTF-8
  // bytes, so the result is 19 bytes.
  out += key.substr(key.size() - 4);
  return out;
}

std::string compute_key_fingerprint(std::string_view key) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(key.data()), key.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (const unsigned char b : digest) {
    // The high nibble is written first, so a digest byte 0xA3 becomes "a3".
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace qm::settings
