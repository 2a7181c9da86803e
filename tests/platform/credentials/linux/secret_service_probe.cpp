/*
 * Lets the tests reach the Secret Service directly through libsecret, apart from the program's
 * credential store, so they can look at items, plant them, clear them and lock them. Each lookup,
 * clear and store matches on the program's schema with type "1" and the given target. Every GError
 * goes through check, which frees it and throws std::runtime_error. items_for_target copies each
 * match's attributes, secret bytes and content type into plain StoredItem values before it
 * releases the libsecret objects. lock_all_collections locks every collection of the service, so
 * later reads find items they cannot open.
 */
#include "platform/credentials/linux/secret_service_probe.h"

#include <libsecret/secret.h>

#include <stdexcept>
#include <vector>

#include "platform/credentials/linux/secret_service_schema.h"

namespace qm::testing {
namespace {

// A null error returns at once. Otherwise the text is copied before g_error_free, because the
// message belongs to the GError being freed, and only then is the exception thrown.
void check(GError* error, const char* what) {
  if (!error) return;
  std::string message = std::string(what) + ": " + error->message;
  g_error_free(error);
  throw std::runtime_error(message);
}

}  // namespace

std::vector<StoredItem> items_for_target(const std::string& target) {
  GError* error = nullptr;
  GHashTable* wanted = g_hash_table_new(g_str_hash, g_str_equal);
  // g_hash_table_new sets no destroy functions, so the table only borrows these strings. The casts
  // satisfy the gpointer signature, and target.c_str() stays valid because the table is released
  // before the function returns.
  g_hash_table_insert(wanted, const_cast<char*>("type"), const_cast<char*>("1"));
  g_hash_table_insert(wanted, const_cast<char*>("target"), const_cast<char*>(target.c_str()));
  // SECRET_SEARCH_ALL returns every match rather than the first one. LOAD_SECRETS makes
  // secret_item_get_secret below return the values without a second call.
  GList* list = secret_service_search_sync(
      nullptr, &platform::credentials::credential_schema(), wanted,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
  g_hash_table_unref(wanted);
  // This is checked after the unref, so a throw does not leak the attribute table.
  check(error, "search");
  std::vector<StoredItem> out;
  for (GList* it = list; it; it = it->next) {
    StoredItem item;
    GHashTable* attrs = secret_item_get_attributes(SECRET_ITEM(it->data));
    GHashTableIter iter;
    gpointer k, v;
    g_hash_table_iter_init(&iter, attrs);
    while (g_hash_table_iter_next(&iter, &k, &v)) {
      item.attributes[static_cast<const char*>(k)] = static_cast<const char*>(v);
    }
    g_hash_table_unref(attrs);
    // When an item has no loaded secret, secret and content_type stay empty and the item is still
    // listed.
    if (SecretValue* value = secret_item_get_secret(SECRET_ITEM(it->data))) {
      gsize length = 0;
      const gchar* data = secret_value_get(value, &length);
      // Assigning with an explicit length keeps embedded zero bytes, which the blob tests depend
      // on.
      item.secret.assign(data, length);
      item.content_type = secret_value_get_content_type(value);
      secret_value_unref(value);
    }
    out.push_back(std::move(item));
  }
  // The list and each item are released only after everything needed has been copied into out.
  g_list_free_full(list, g_object_unref);
  return out;
}

void clear_target(const std::string& target) {
  GError* error = nullptr;
  // The variadic attributes end with nullptr. Only error is checked, so a target with nothing
  // stored does not throw.
  secret_password_clear_sync(&platform::credentials::credential_schema(), nullptr, &error, "type", "1",
                             "target", target.c_str(), nullptr);
  check(error, "clear");
}

void put_raw(const std::string& target, const std::string& user, const std::string& secret) {
  GError* error = nullptr;
  // The bytes go in as an octet-stream value with an explicit size, so zero bytes and blobs that
  // do not decode are stored as given.
  SecretValue* value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "application/octet-stream");
  // The item carries only type, target and user, so its other attributes differ from those of an
  // item the program writes itself.
  secret_password_store_binary_sync(&platform::credentials::credential_schema(), SECRET_COLLECTION_DEFAULT,
                                    "test item", value, nullptr, &error, "type", "1", "target",
                                    target.c_str(), "user", user.c_str(), nullptr);
  secret_value_unref(value);
  check(error, "store");
}

void lock_all_collections() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  check(error, "service");
  GList* collections = secret_service_get_collections(service);
  GList* locked = nullptr;
  // The list of locked objects is not used; it is only freed.
  secret_service_lock_sync(service, collections, nullptr, &locked, &error);
  g_list_free_full(locked, g_object_unref);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  // The error is checked after the service and both lists are released, so a failed lock throws
  // without leaking them.
  check(error, "lock");
}

}  // namespace qm::testing
