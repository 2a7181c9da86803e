/*
 * Keeps the API key in one generic record of a platform CredentialStore, stored as UTF-16LE bytes.
 * encode_key_blob runs before a write and decode_key_blob after a read. CredentialEntry holds the
 * record's names and a pointer to its store, so the store must outlive the entry, and it rechecks
 * its attribute limits before every read and write. open_key_entry builds the one entry this
 * program uses. load_api_key turns the read outcome into a key, no key, or an error text.
 */
#include "settings/key_store.h"

#include <utility>

#include "common/unicode.h"

namespace qm::settings {
namespace {

using platform::credentials::CredentialError;

CredentialError failure() { return {CredentialError::Kind::kFailure, 0}; }

void append_unit(std::string& out, std::uint16_t unit) {
  // Low byte first: the unit 0x0041 ('A') becomes byte 0x41 followed by 0x00.
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

}  // namespace

namespace detail {

std::optional<std::string> encode_key_blob(std::string_view key) {
  const std::optional<std::u16string> units = unicode::utf8_to_utf16(key);
  if (!units) return std::nullopt;
  std::string out;
  out.reserve(units->size() * 2);
  for (const char16_t unit : *units) append_unit(out, unit);
  return out;
}

std::optional<std::string> decode_key_blob(std::string_view blob) {
  // Each code unit takes two bytes, so an odd-length blob cannot have come from encode_key_blob.
  if (blob.size() % 2 != 0) return std::nullopt;
  std::u16string units;
  units.reserve(blob.size() / 2);
  for (std::size_t i = 0; i < blob.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(blob[i]) |
                                   (static_cast<unsigned char>(blob[i + 1]) << 8));
  }
  return unicode::utf16_to_utf8(units);
}

}  // namespace detail

CredentialEntry::CredentialEntry(platform::credentials::CredentialStore& store, std::string user_name,
                                 std::string target_name, std::string alias, std::string comment)
    : store_(&store),
      user_name_(std::move(user_name)),
      target_name_(std::move(target_name)),
      alias_(std::move(alias)),
      comment_(std::move(comment)) {}

bool CredentialEntry::attributes_within_limits() const {
  // The target name identifies the record in the store, so an empty one is refused along with any
  // field over its byte limit.
  return user_name_.size() <= kMaxUserNameBytes && !target_name_.empty() &&
         target_name_.size() <= kMaxTargetNameBytes && alias_.size() <= kMaxAliasBytes &&
         comment_.size() <= kMaxCommentBytes;
}

Result<std::string, CredentialError> CredentialEntry::read_key() const {
  if (!attributes_within_limits()) return failure();
  QM_TRY_ASSIGN(const platform::credentials::CredentialRecord record,
                store_->read(platform::credentials::kCredTypeGeneric, target_name_));
  // Only a blob that does not decode is turned into kFailure here. load_api_key relies on the
  // error kind coming back from the store read to recognise a missing record.
  std::optional<std::string> key = detail::decode_key_blob(record.blob);
  if (!key) return failure();
  return std::move(*key);
}

Result<void, CredentialError> CredentialEntry::write_key(std::string_view key) const {
  if (!attributes_within_limits()) return failure();
  // Example: a 1,280-character ASCII key encodes to 2,560 bytes and is accepted; 1,281 characters
  // give 2,562 bytes and fail.
  std::optional<std::string> blob = detail::encode_key_blob(key);
  // Checked on the encoded form: its length is twice the key's UTF-16 code units.
  if (!blob || blob->size() > kMaxBlobBytes) return failure();

  // Every field is set on a fresh record, so nothing from an earlier record is carried over.
  platform::credentials::CredentialRecord record;
  record.flags = 0;
  record.type = platform::credentials::kCredTypeGeneric;
  record.target_name = target_name_;
  record.comment = comment_;
  record.blob = std::move(*blob);
  record.persist = platform::credentials::kCredPersistEnterprise;
  record.target_alias = alias_;
  record.user_name = user_name_;
  return store_->write(record);
}

Result<CredentialEntry> open_key_entry() {
  return open_key_entry(platform::credentials::system_credential_store());
}

Result<CredentialEntry> open_key_entry(platform::credentials::CredentialStore& store) {
  std::string user(kKeyUserName);
  // The target is kKeyUserName, a dot, then kKeyServiceName; the alias is left empty.
  std::string target = user + "." + std::string(kKeyServiceName);
  CredentialEntry entry(store, std::move(user), std::move(target), std::string(), std::string(kKeyComment));
  if (!entry.attributes_within_limits()) return fail(std::string(kStoreAccessText));
  return entry;
}

Result<std::optional<std::string>> load_api_key() {
  return load_api_key(platform::credentials::system_credential_store());
}

Result<std::optional<std::string>> load_api_key(platform::credentials::CredentialStore& store) {
  QM_TRY_ASSIGN(const CredentialEntry entry, open_key_entry(store));
  Result<std::string, CredentialError> read = entry.read_key();
  if (read) return std::optional<std::string>(std::move(read).value());
  // kMissing means no key is stored, which is not an error. Every other read failure, including a
  // blob that does not decode, becomes kKeyReadFailedText.
  if (read.error().kind == CredentialError::Kind::kMissing) return std::optional<std::string>();
  return fail(std::string(kKeyReadFailedText));
}

}  // namespace qm::settings
