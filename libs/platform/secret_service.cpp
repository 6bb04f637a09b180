/*
 * Reads, stores and deletes keychain items through libsecret's blocking calls, and probes whether
 * the service could answer without a prompt. Each item operation takes the same path: refuse names
 * with a NUL byte, build the attribute table from the shared schema, make the call, then turn a
 * GError into a KeychainError. Tables, values and errors go into unique_ptr wrappers, so an early
 * return releases them. The only state kept here is two function-local statics, the schema and the
 * keychain object.
 */
#include "platform/secret_service.hpp"

#include <memory>
#include <string>

#include <libsecret/secret.h>

namespace tallyhand::platform {

namespace {

// These deleters let unique_ptr own C library handles. It calls them only for a non-null pointer,
// so they need no null check.
struct GErrorFree {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const noexcept { g_hash_table_unref(t); }
};
struct SecretValueUnref {
  void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
struct ObjectUnref {
  void operator()(gpointer o) const noexcept { g_object_unref(o); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// Items are looked up by "service" and "account" only (not by the schema name), as generic
// password items are elsewhere.
const SecretSchema* schema() {
  // Static, so the pointer handed to libsecret stays valid for the rest of the process. The lambda
  // is there because the attribute array has to be filled entry by entry.
  static const SecretSchema s = [] {
    SecretSchema built{};
    built.name = "app.pemdry.veldmark.GenericPassword";
    built.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // A null name ends the attribute list.
    built.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return &s;
}

// Copies the views first because c_str() ends in a NUL, which a string_view does not promise. The
// name and value pairs must use the names given in schema(), and the final nullptr ends the
// variadic list. The caller owns the table.
AttributesPtr attributes(std::string_view service, std::string_view account) {
  const std::string s(service);
  const std::string a(account);
  return AttributesPtr(secret_attributes_build(schema(), "service", s.c_str(), "account", a.c_str(), nullptr));
}

// Takes ownership of `raw` and frees it on return, so callers must not touch it afterwards. A null
// error or an empty message gives the fallback text.
KeychainError error_of(GError* raw, const char* fallback) {
  ErrorPtr error(raw);
  if (error && error->message && *error->message) return KeychainError(error->message);
  return KeychainError(fallback);
}

// Service and account texts reach D-Bus as strings, which must not hold NUL bytes.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::expected<std::optional<base::Secret>, KeychainError> SecretServiceKeychain::do_read(std::string_view service,
                                                                                         std::string_view account) {
  // Without this check c_str() would end the name at the NUL, so a service of "a\0b" would address
  // the item of "a".
  if (has_nul(service) || has_nul(account)) return std::unexpected(KeychainError("the item name holds a NUL byte"));
  GError* raw = nullptr;
  AttributesPtr attrs = attributes(service, account);
  ValuePtr value(secret_service_lookup_sync(nullptr, schema(), attrs.get(), nullptr, &raw));
  // The error has to be tested before the value: both a failure and a missing item give a null
  // value, and only `raw` tells them apart.
  if (raw) return std::unexpected(error_of(raw, "the Secret Service could not read the item"));
  if (!value) return std::optional<base::Secret>();
  gsize length = 0;
  // The bytes belong to `value`, so they are copied while it is still alive. The length comes from
  // libsecret, since binary data may hold NUL bytes.
  const gchar* data = secret_value_get(value.get(), &length);
  return std::optional<base::Secret>(
      base::Secret::copy_of(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), length)));
}

std::expected<void, KeychainError> SecretServiceKeychain::do_store(std::string_view service, std::string_view account,
                                                                   std::span<const std::uint8_t> data) {
  if (has_nul(service) || has_nul(account)) return std::unexpected(KeychainError("the item name holds a NUL byte"));
  // libsecret keeps the value in its own (wiping) secure memory; the caller keeps its copy.
  ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
                                  "application/octet-stream"));
  // The label is what a keyring program shows the user, for example "svc (workspace)". It is not
  // an attribute, so lookups ignore it.
  const std::string label = std::string(service) + " (" + std::string(account) + ")";
  GError* raw = nullptr;
  AttributesPtr attrs = attributes(service, account);
  // An item that already has these attributes is updated, so storing twice leaves one item with
  // the newer data.
  const gboolean ok = secret_service_store_sync(nullptr, schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                label.c_str(), value.get(), nullptr, &raw);
  // `raw` may still be null when only `ok` reports the failure; error_of then uses the fallback
  // text.
  if (!ok || raw) return std::unexpected(error_of(raw, "the Secret Service could not store the item"));
  return {};
}

std::expected<void, KeychainError> SecretServiceKeychain::do_remove(std::string_view service,
                                                                    std::string_view account) {
  if (has_nul(service) || has_nul(account)) return std::unexpected(KeychainError("the item name holds a NUL byte"));
  GError* raw = nullptr;
  AttributesPtr attrs = attributes(service, account);
  // FALSE without an error means that no item matched, which counts as deleted.
  secret_service_clear_sync(nullptr, schema(), attrs.get(), nullptr, &raw);
  if (raw) return std::unexpected(error_of(raw, "the Secret Service could not delete the item"));
  return {};
}

Keychain& system_keychain() {
  // Built on the first call; the language makes that initialisation happen once even when several
  // threads arrive together.
  static SecretServiceKeychain keychain;
  return keychain;
}

// Checks the bus, the name's owner, the service, the default collection and its lock in that
// order, and stops at the first no. One `raw` serves all the calls because a failed step returns,
// so it is null again when the next begins, as GLib requires.
bool secret_service_ready() {
  GError* raw = nullptr;
  ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!bus) {
    ErrorPtr drop(raw);
    return false;
  }
  // Asking whether the name has an owner, rather than calling the service, keeps D-Bus from
  // starting one on demand.
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
                                                nullptr, &raw);
  if (!reply) {
    ErrorPtr drop(raw);
    return false;
  }
  gboolean owned = FALSE;
  // The call demanded a reply of type "(b)", so any other shape would have arrived as an error and
  // this format matches.
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) return false;

  ObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
  if (!service) {
    ErrorPtr drop(raw);
    return false;
  }
  ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  // A null collection can also come without an error, when no default is set; `drop` then holds
  // null and frees nothing.
  if (!collection) {
    ErrorPtr drop(raw);
    return false;
  }
  return !secret_collection_get_locked(collection.get());
}

}  // namespace tallyhand::platform
