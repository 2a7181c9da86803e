// The credential store on the freedesktop Secret Service (gnome-keyring, KWallet)
// through libsecret. One item per credential: the blob is the item's secret,
// stored as binary so that zero bytes survive; the record's other fields are the
// item's attributes, of which the type and the target name select it.
#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/credentials/credential_store.h"
#include "platform/credentials/linux/secret_service_schema.h"

namespace qm::platform::credentials {

// A function-local static, so the schema is built once and its address stays valid for every
// libsecret call that takes &credential_schema(). Its flags are SECRET_SCHEMA_NONE, so lookups
// also match on the schema's name. Every attribute is a string, so type, persist and flags are
// stored as decimal text. The entry with a null name ends the attribute list.
const SecretSchema& credential_schema() {
  static const SecretSchema kSchema = {"com.quillmote.ai-assistant.Credential",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"type", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"comment", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"alias", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"persist", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"flags", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return kSchema;
}

namespace {

// Given to secret_value_new so that the blob is stored as a binary secret and not as text.
constexpr const char* kBinaryContentType = "application/octet-stream";

// Deleters for the unique_ptr aliases below, so that each GLib or libsecret object is released on
// every early return.
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ObjectListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ObjectListPtr = std::unique_ptr<GList, ObjectListFree>;

// Attribute values as owned strings; the hash table only points into them.
using AttributeList = std::vector<std::pair<const char*, std::string>>;

// Only the two attributes that select an item. For example, type 1 and target "x" give
// {"type","1"} and {"target","x"}.
AttributeList selection_attributes(std::uint32_t type, std::string_view target_name) {
  return {{"type", std::to_string(type)}, {"target", std::string(target_name)}};
}

// All seven record fields as text. An empty field still becomes an attribute with an empty value,
// so it takes part in matching.
AttributeList record_attributes(const CredentialRecord& r) {
  return {{"type", std::to_string(r.type)},
          {"target", r.target_name},
          {"user", r.user_name},
          {"comment", r.comment},
          {"alias", r.target_alias},
          {"persist", std::to_string(r.persist)},
          {"flags", std::to_string(r.flags)}};
}

// The table has no destroy functions, so it borrows the name literals and the value buffers.
// `list` must outlive the table and must not change while the table is in use. A repeated name
// would replace the earlier entry.
HashTablePtr to_table(const AttributeList& list) {
  HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
  for (const auto& [name, value] : list) {
    g_hash_table_insert(table.get(), const_cast<char*>(name), const_cast<char*>(value.c_str()));
  }
  return table;
}

// A missing attribute reads as an empty string, so a missing value and an empty one look the same
// to callers.
std::string attribute(GHashTable* table, const char* name) {
  const auto* value = static_cast<const char*>(g_hash_table_lookup(table, name));
  return value ? std::string(value) : std::string();
}

// Parses base 10 and stops at the first non-digit, so "12x" gives 12 and "abc" gives 0. The cast
// keeps the low 32 bits, so "4294967297" gives 1.
std::uint32_t attribute_number(GHashTable* table, const char* name) {
  const std::string text = attribute(table, name);
  if (text.empty()) return 0;
  return static_cast<std::uint32_t>(g_ascii_strtoull(text.c_str(), nullptr, 10));
}

// The size check is a shortcut. A stored item may carry attributes beyond the wanted ones and
// still match, but every wanted name must be present with an equal value.
bool same_attributes(GHashTable* stored, const AttributeList& wanted) {
  if (g_hash_table_size(stored) < wanted.size()) return false;
  for (const auto& [name, value] : wanted) {
    const auto* have = static_cast<const char*>(g_hash_table_lookup(stored, name));
    if (!have || value != have) return false;
  }
  return true;
}

// Always kFailure. The code comes from the GError when there is one, else it is 0.
CredentialError failure(const GError* error = nullptr) {
  return {CredentialError::Kind::kFailure, error ? static_cast<std::uint32_t>(error->code) : 0u};
}

// Every item of this type and target, locked ones included; never prompts. (The
// service-level search: libsecret 0.20's secret_password_searchv_sync leaks per item.)
Result<ObjectListPtr, CredentialError> find_items(std::uint32_t type, std::string_view target) {
  const AttributeList wanted = selection_attributes(type, target);
  HashTablePtr table = to_table(wanted);
  GError* raw_error = nullptr;
  // SECRET_SEARCH_ALL returns every match and not just the first. Without the unlock flag, locked
  // items come back still locked.
  GList* items = secret_service_search_sync(nullptr, &credential_schema(), table.get(), SECRET_SEARCH_ALL,
                                            nullptr, &raw_error);
  // The list is wrapped before the error check, so items returned alongside an error are still
  // freed.
  ObjectListPtr list(items);
  if (raw_error) {
    ErrorPtr error(raw_error);
    return failure(error.get());
  }
  // No match gives a null list, which read turns into kMissing.
  return list;
}

class SecretServiceStore final : public CredentialStore {
 public:
  // Searches for the items first, then takes the fields from the first item's attributes and the
  // blob from a separate lookup on the same two attributes.
  Result<CredentialRecord, CredentialError> read(std::uint32_t type, std::string_view target_name) override {
    // A lookup answers "nothing" both for a missing item and for one in a locked
    // collection, so the items are looked at first.
    QM_TRY_ASSIGN(const ObjectListPtr found, find_items(type, target_name));
    GList* items = found.get();
    // Reports the same code as the Windows store, so callers test one value on either system.
    if (!items) return CredentialError{CredentialError::Kind::kMissing, kCredErrorNotFound};
    // Only the first item is checked. A locked item is a failure and not a missing credential,
    // which keeps callers from treating it as absent.
    if (SECRET_IS_ITEM(items->data) && secret_item_get_locked(SECRET_ITEM(items->data))) return failure();

    CredentialRecord record;
    {
      // The record's fields come from the stored attributes and not from the arguments.
      HashTablePtr attrs(secret_retrievable_get_attributes(SECRET_RETRIEVABLE(items->data)));
      if (!attrs) return failure();
      record.type = attribute_number(attrs.get(), "type");
      record.target_name = attribute(attrs.get(), "target");
      record.user_name = attribute(attrs.get(), "user");
      record.comment = attribute(attrs.get(), "comment");
      record.target_alias = attribute(attrs.get(), "alias");
      record.persist = attribute_number(attrs.get(), "persist");
      record.flags = attribute_number(attrs.get(), "flags");
    }

    const AttributeList wanted = selection_attributes(type, target_name);
    HashTablePtr table = to_table(wanted);
    GError* raw_error = nullptr;
    ValuePtr value(
        secret_password_lookupv_binary_sync(&credential_schema(), table.get(), nullptr, &raw_error));
    if (raw_error) {
      ErrorPtr error(raw_error);
      return failure(error.get());
    }
    // Found a moment ago but unreadable now: locked or changed under us.
    if (!value) return failure();
    // The explicit length keeps embedded zero bytes in the blob. A null data pointer gives an
    // empty blob.
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    record.blob.assign(data ? data : "", data ? length : 0);
    return record;
  }

  // Stores the record with all seven attributes in the default collection, labelled with the
  // target name. It then deletes other items under the same type and target.
  Result<void, CredentialError> write(const CredentialRecord& record) override {
    const AttributeList wanted = record_attributes(record);
    HashTablePtr table = to_table(wanted);
    ValuePtr value(
        secret_value_new(record.blob.data(), static_cast<gssize>(record.blob.size()), kBinaryContentType));
    GError* raw_error = nullptr;
    const gboolean stored =
        secret_password_storev_binary_sync(&credential_schema(), table.get(), SECRET_COLLECTION_DEFAULT,
                                           record.target_name.c_str(), value.get(), nullptr, &raw_error);
    // The GError is checked before the return value, so that its code is reported.
    if (raw_error) {
      ErrorPtr error(raw_error);
      return failure(error.get());
    }
    if (!stored) return failure();

    // Storing replaces an item with exactly these attributes; an item of the same
    // target with other fields (written earlier by another tool or version) is
    // removed so that one record stays under the target name.
    QM_TRY_ASSIGN(const ObjectListPtr found, find_items(record.type, record.target_name));
    // The item just stored matches `wanted` and is kept. Any other item is deleted. The first
    // failure ends the loop and is returned, even though the new record is already stored by then.
    for (GList* it = found.get(); it; it = it->next) {
      HashTablePtr attrs(secret_retrievable_get_attributes(SECRET_RETRIEVABLE(it->data)));
      if (attrs && same_attributes(attrs.get(), wanted)) continue;
      // Only items can be deleted, so any other object in the list stops the write with a failure.
      if (!SECRET_IS_ITEM(it->data)) return failure();
      GError* delete_error = nullptr;
      const gboolean deleted = secret_item_delete_sync(SECRET_ITEM(it->data), nullptr, &delete_error);
      if (delete_error) {
        ErrorPtr error(delete_error);
        return failure(error.get());
      }
      if (!deleted) return failure();
    }
    return Ok{};
  }
};

}  // namespace

// One store, constructed on the first call and shared by every later caller.
CredentialStore& system_credential_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace qm::platform::credentials
