#pragma once
// Fills the running keyring with items of the application's own schema and service, for share
// identifiers that no library holds: the saved passwords of many other shares.

#include <cstdio>
#include <string>

#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include "base/uuid.hpp"
#include "library/keychain_credential_store.hpp"

namespace drivlet::bench {

// Places `count` more items of the application's own service, for identifiers that no library
// holds, in the keyring's in-memory session collection, 32 requests in flight. Every item the
// keyring creates costs it time in proportion to the items it holds already (about 10 ms each
// at 2,000, 40 ms at 5,000), and in the login collection each also rewrites the whole file, so
// placing them where the application saves its own would take hours. Searches and reads cover
// every collection alike.
inline bool placeKeyringItems(int count) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) {
        std::fprintf(stderr, "keyring: %s\n", error != nullptr ? error->message : "no service");
        return false;
    }
    GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    struct Progress {
        int pending = 0;
        int failed = 0;
    } progress;
    const auto finished = [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* progress = static_cast<Progress*>(data);
        --progress->pending;
        GError* failure = nullptr;
        GVariant* reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
        if (reply != nullptr) g_variant_unref(reply);
        if (failure != nullptr) {
            ++progress->failed;
            g_error_free(failure);
        }
    };
    SecretValue* value = secret_value_new("password", 8, "text/plain");
    for (int next = 0; next < count || progress.pending > 0;) {
        while (next < count && progress.pending < 32) {
            const std::string account = drivlet::Uuid::random().text();
            GVariantBuilder attributes;
            g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
            g_variant_builder_add(&attributes, "{ss}", "service",
                                  std::string(drivlet::applicationKeychainService).c_str());
            g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
            g_variant_builder_add(&attributes, "{ss}", "store", "modern");
            g_variant_builder_add(&attributes, "{ss}", "xdg:schema",
                                  "local.pondrix.GenericPassword");
            GVariantBuilder properties;
            g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                                  g_variant_builder_end(&attributes));
            g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                                  g_variant_new_string(("Drivlet: item " + account).c_str()));
            GVariant* secret = secret_service_encode_dbus_secret(service, value);
            ++progress.pending;
            ++next;
            g_dbus_connection_call(
                bus, "org.freedesktop.secrets", "/org/freedesktop/secrets/collection/session",
                "org.freedesktop.Secret.Collection", "CreateItem",
                g_variant_new("(a{sv}@(oayays)b)", &properties, secret, FALSE),
                G_VARIANT_TYPE("(oo)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, finished, &progress);
        }
        g_main_context_iteration(context, TRUE);
    }
    secret_value_unref(value);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_object_unref(service);
    if (progress.failed > 0)
        std::fprintf(stderr, "keyring: %d items not placed\n", progress.failed);
    return progress.failed == 0;
}

}  // namespace drivlet::bench
