#pragma once
// The one stored credential that holds the API key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/credentials/credential_store.h"
#include "qm/builtins.h"

namespace qm::settings {

inline constexpr std::string_view kKeyServiceName = "Quillmote AI Assistant";
inline constexpr std::string_view kKeyUserName = "codex-api-key";
inline constexpr std::string_view kKeyComment = builtins::key_comment;

inline constexpr std::string_view kStoreAccessText =
    "无法访问系统密钥存储（Windows 凭据管理器 / macOS 钥匙串）。";
inline constexpr std::string_view kKeyReadFailedText = "无法读取保存的 API Key，请检查系统凭据管理器。";

// Limits the entry enforces before it calls the store (UTF-8 bytes for the texts).
inline constexpr std::size_t kMaxUserNameBytes = 513;
inline constexpr std::size_t kMaxTargetNameBytes = 32767;
inline constexpr std::size_t kMaxAliasBytes = 256;
inline constexpr std::size_t kMaxCommentBytes = 256;
inline constexpr std::size_t kMaxBlobBytes = 2560;  // 1280 UTF-16 code units

namespace detail {

// The key as UTF-16LE without a terminator; nothing when the text is not valid UTF-8.
std::optional<std::string> encode_key_blob(std::string_view key);
// Strict decoding: an odd length or an unpaired surrogate gives nothing.
std::optional<std::string> decode_key_blob(std::string_view blob);

}  // namespace detail

// Handle on the credential, made for one read or one write and dropped after it.
class CredentialEntry {
 public:
  CredentialEntry(platform::credentials::CredentialStore& store, std::string user_name,
                  std::string target_name, std::string alias, std::string comment);

  const std::string& user_name() const { return user_name_; }
  const std::string& target_name() const { return target_name_; }
  const std::string& alias() const { return alias_; }
  const std::string& comment() const { return comment_; }

  // The stored key exactly as stored.
  Result<std::string, platform::credentials::CredentialError> read_key() const;
  // Stores the key, replacing the whole record.
  Result<void, platform::credentials::CredentialError> write_key(std::string_view key) const;

  bool attributes_within_limits() const;

 private:
  platform::credentials::CredentialStore* store_;
  std::string user_name_;
  std::string target_name_;
  std::string alias_;
  std::string comment_;
};

Result<CredentialEntry> open_key_entry();
Result<CredentialEntry> open_key_entry(platform::credentials::CredentialStore& store);

// The stored key; nullopt when none is stored; otherwise a complete error text.
Result<std::optional<std::string>> load_api_key();
Result<std::optional<std::string>> load_api_key(platform::credentials::CredentialStore& store);

}  // namespace qm::settings
