#pragma once
// The API key as such: its form rule, its display form and its fingerprint.
#include <string>
#include <string_view>

namespace qm::settings {

inline constexpr std::string_view kInvalidKeyText = "API Key 格式不正确，请检查后重试。";

// 12 to 2048 bytes, every byte printable ASCII without the space (0x21..0x7E).
bool is_valid_api_key(std::string_view key);

// First 3 characters, four bullets, last 4 characters; eight bullets for a key
// shorter than 12 bytes or one holding a byte above 0x7F.
std::string mask_api_key(std::string_view key);

// Lowercase hexadecimal SHA-256 of the key's bytes (64 characters).
std::string compute_key_fingerprint(std::string_view key);

}  // namespace qm::settings
