#include "platform/SecretService.h"

#include <libsecret/secret.h>

namespace vorn::platform {

namespace {

const SecretSchema* launcherSchema()
{
    static const SecretSchema schema = {
        "games.vorn.Launcher",
        SECRET_SCHEMA_NONE,
        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

} // namespace

SecretLookup lookupSecret(const std::string& key, std::string& value)
{
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(launcherSchema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error) {
        g_error_free(error);
        return SecretLookup::Unavailable;
    }
    if (!secret)
        return SecretLookup::Missing;
    value = secret;
    secret_password_free(secret);
    return SecretLookup::Found;
}

bool storeSecret(const std::string& key, const std::string& label, const std::string& value)
{
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_sync(launcherSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   value.c_str(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error)
        g_error_free(error);
    return stored && !error;
}

} // namespace vorn::platform
