#include "settings/key_store.h"

#include <utility>

namespace qm::settings {
namespace {

using platform::CredentialStoreError;

CredentialError from_store(const CredentialStoreError& e) {
  if (e.kind == CredentialStoreError::Kind::NotFound) return {CredentialError::Kind::Missing, e.code};
  return {CredentialError::Kind::Failure, e.code};
}

CredentialError failure() { return {CredentialError::Kind::Failure, 0}; }

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_unit(std::string& out, std::uint16_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

}  // namespace

std::optional<std::string> encode_key_blob(std::string_view key) {
  std::string out;
  out.reserve(key.size() * 2);
  std::size_t i = 0;
  while (i < key.size()) {
    const auto b0 = static_cast<unsigned char>(key[i]);
    char32_t cp = 0;
    std::size_t len = 0;
    if (b0 < 0x80) {
      cp = b0, len = 1;
    } else if ((b0 & 0xE0) == 0xC0) {
      cp = b0 & 0x1F, len = 2;
    } else if ((b0 & 0xF0) == 0xE0) {
      cp = b0 & 0x0F, len = 3;
    } else if ((b0 & 0xF8) == 0xF0) {
      cp = b0 & 0x07, len = 4;
    } else {
      return std::nullopt;
    }
    if (i + len > key.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(key[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      append_unit(out, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
      append_unit(out, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      append_unit(out, static_cast<std::uint16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::optional<std::string> decode_key_blob(std::string_view blob) {
  if (blob.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(blob.size() / 2);
  auto unit_at = [&](std::size_t i) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(blob[i]) |
                                      (static_cast<unsigned char>(blob[i + 1]) << 8));
  };
  for (std::size_t i = 0; i < blob.size(); i += 2) {
    const std::uint16_t unit = unit_at(i);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;  // low half without a high half
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 2 >= blob.size()) return std::nullopt;
      const std::uint16_t low = unit_at(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit - 0xD800) << 10) | (low - 0xDC00)));
      i += 2;
      continue;
    }
    append_utf8(out, unit);
  }
  return out;
}

CredentialEntry::CredentialEntry(platform::CredentialStore& store, std::string user_name,
                                 std::string target_name, std::string alias, std::string comment)
    : store_(&store),
      user_name_(std::move(user_name)),
      target_name_(std::move(target_name)),
      alias_(std::move(alias)),
      comment_(std::move(comment)) {}

bool CredentialEntry::attributes_within_limits() const {
  return user_name_.size() <= kMaxUserNameBytes && !target_name_.empty() &&
         target_name_.size() <= kMaxTargetNameBytes && alias_.size() <= kMaxAliasBytes &&
         comment_.size() <= kMaxCommentBytes;
}

std::variant<std::string, CredentialError> CredentialEntry::read_key() const {
  if (!attributes_within_limits()) return failure();
  platform::CredentialReadResult read = store_->read(platform::kCredTypeGeneric, target_name_);
  if (auto* error = std::get_if<CredentialStoreError>(&read)) return from_store(*error);
  std::optional<std::string> key = decode_key_blob(std::get<platform::CredentialRecord>(read).blob);
  if (!key) return failure();
  return std::move(*key);
}

std::optional<CredentialError> CredentialEntry::write_key(std::string_view key) const {
  if (!attributes_within_limits()) return failure();
  std::optional<std::string> blob = encode_key_blob(key);
  // Checked on the encoded form: its length is twice the key's UTF-16 code units.
  if (!blob || blob->size() > kMaxBlobBytes) return failure();

  platform::CredentialRecord record;
  record.flags = 0;
  record.type = platform::kCredTypeGeneric;
  record.target_name = target_name_;
  record.comment = comment_;
  record.blob = std::move(*blob);
  record.persist = platform::kCredPersistEnterprise;
  record.target_alias = alias_;
  record.user_name = user_name_;
  if (std::optional<CredentialStoreError> error = store_->write(record)) return from_store(*error);
  return std::nullopt;
}

Result<CredentialEntry> open_key_entry() { return open_key_entry(platform::system_credential_store()); }

Result<CredentialEntry> open_key_entry(platform::CredentialStore& store) {
  std::string user(kKeyUserName);
  std::string target = user + "." + std::string(kKeyServiceName);
  CredentialEntry entry(store, std::move(user), std::move(target), std::string(), std::string(kKeyComment));
  if (!entry.attributes_within_limits()) return fail(std::string(kStoreAccessText));
  return entry;
}

Result<std::optional<std::string>> load_api_key() {
  return load_api_key(platform::system_credential_store());
}

Result<std::optional<std::string>> load_api_key(platform::CredentialStore& store) {
  Result<CredentialEntry> entry = open_key_entry(store);
  if (!entry) return std::move(entry).take_error();
  std::variant<std::string, CredentialError> read = entry->read_key();
  if (auto* key = std::get_if<std::string>(&read)) return std::optional<std::string>(std::move(*key));
  if (std::get<CredentialError>(read).kind == CredentialError::Kind::Missing) {
    return std::optional<std::string>();
  }
  return fail(std::string(kKeyReadFailedText));
}

}  // namespace qm::settings
