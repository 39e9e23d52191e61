/*
 * Keeps the account credential in the desktop's Secret Service through libsecret, as two items
 * told apart by their field attribute. The factory queries the service once and returns a store,
 * or null when there is no session bus or the query fails. A build without VK_HAVE_LIBSECRET gets
 * null in every case, so callers must handle it.
 */
#include "vellumkit/dashboard/secret_service.h"

#ifdef VK_HAVE_LIBSECRET
#include <libsecret/secret.h>

#include <cstdlib>
#include <stdexcept>
#endif

namespace vellumkit::dashboard {

#ifdef VK_HAVE_LIBSECRET

namespace {

// Lookups match on the schema name and the field attribute; changing either would leave items
// already saved unfound. The entry with a null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "fr.seoquandrelix.Account",
      SECRET_SCHEMA_NONE,
      {{"field", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &s;
}

// Reads one field; nothing when absent; throws when the service fails.
std::optional<std::string> lookup(const char* field) {
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "field", field, nullptr);
  // The error is tested first because a null value without an error means that no item matches.
  if (error) {
    g_error_free(error);
    throw std::runtime_error("Secret Service indisponible");
  }
  if (!value) return std::nullopt;
  std::string out = value;
  secret_password_free(value);
  return out;
}

void store(const char* field, const std::string& value) {
  GError* error = nullptr;
  const gboolean ok =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "SEO Quandrelix — compte",
                                 value.c_str(), nullptr, &error, "field", field, nullptr);
  if (error) g_error_free(error);
  if (!ok) throw std::runtime_error("identifiants du compte : trousseau indisponible");
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::optional<Credential> load() override {
    try {
      auto key = lookup("key");
      auto device = lookup("device_id");
      // One item is enough for a credential; the other part is then empty.
      if (!key && !device) return std::nullopt;
      return Credential{key.value_or(""), device.value_or("")};
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  void save(const Credential& credential) override {
    // A failure of either write is thrown to the caller, unlike in load, where it reads as no
    // credential.
    store("key", credential.key);
    store("device_id", credential.device_id);
  }
};

}  // namespace

std::unique_ptr<CredentialStore> secret_service_store() {
  // Without a session bus no Secret Service can answer: not even asked.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return nullptr;
  try {
    (void)lookup("key");  // the service answers (an absent item is an answer)
    return std::make_unique<SecretServiceStore>();
  } catch (const std::exception&) {
    return nullptr;
  }
}

#else

std::unique_ptr<CredentialStore> secret_service_store() {
  return nullptr;
}

#endif

}  // namespace vellumkit::dashboard
