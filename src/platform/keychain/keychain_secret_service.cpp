#include "platform/keychain/keychain_secret_service.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/keychain/keychain_item_selector.hpp"
#include "platform/keychain/keyring_answers.hpp"

namespace drivlet::platform {

namespace {

// The only session algorithm we accept; "plain" would move secrets in the clear.
constexpr const char* plainSessionAlgorithm = "plain";
constexpr const char* secretContentType = "text/plain";

const SecretSchema& itemSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "local.pondrix.GenericPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"store", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

struct ObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// A list of referenced objects (items or collections), released together.
class ObjectList {
  public:
    ObjectList() = default;
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;
    ~ObjectList() { g_list_free_full(list_, g_object_unref); }

    void adopt(GList* list) {
        g_list_free_full(list_, g_object_unref);
        list_ = list;
    }
    void append(gpointer object) { list_ = g_list_append(list_, g_object_ref(object)); }
    GList* get() const { return list_; }
    bool empty() const { return list_ == nullptr; }
    guint size() const { return g_list_length(list_); }

  private:
    GList* list_ = nullptr;
};

// The status a failed Secret Service call stands for. A call that ran out of time (the bus's
// timeout) is errSecNoAnswerInTime; anything else that says the service or its bus cannot be
// reached is errSecNotAvailable. Either way the cached service connection is dropped so that a
// later call connects afresh.
OSStatus statusFromError(const GError* error) {
    OSStatus status = errSecInternalComponent;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
            case SECRET_ERROR_IS_LOCKED:
                status = errSecInteractionNotAllowed;
                break;
            case SECRET_ERROR_NO_SUCH_OBJECT:
                status = errSecItemNotFound;
                break;
            case SECRET_ERROR_ALREADY_EXISTS:
                status = errSecDuplicateItem;
                break;
            default:
                status = errSecInternalComponent;
        }
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        status = errSecNoAnswerInTime;
    } else if (error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR) {
        status = errSecNotAvailable;
    } else if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_ACCESS_DENIED:
            case G_DBUS_ERROR_AUTH_FAILED:
                status = errSecAuthFailed;
                break;
            case G_DBUS_ERROR_NO_MEMORY:
                status = errSecAllocate;
                break;
            case G_DBUS_ERROR_INVALID_ARGS:
                status = errSecParam;
                break;
            default:
                status = errSecNotAvailable;
        }
    }
    if (status == errSecNotAvailable || status == errSecNoAnswerInTime) secret_service_disconnect();
    return status;
}

OSStatus takeErrorStatus(GError* error) {
    ErrorPtr owned(error);
    return statusFromError(owned.get());
}

// Cancels a call once the keyring has been silent for too long: for `silence` since the call
// began and since the keyring's last answer to this process, so that a call waiting its turn
// behind others the keyring is answering goes on waiting. The watcher thread only waits;
// cancelling a GCancellable from another thread is safe.
class SecretServiceDeadline {
  public:
    explicit SecretServiceDeadline(std::chrono::milliseconds silence)
        : cancellable_(g_cancellable_new()) {
        watcher_ = std::thread([this, silence, began = KeyringAnswers::Clock::now()] {
            const KeyringAnswers& answers = KeyringAnswers::shared();
            std::unique_lock lock(mutex_);
            for (;;) {
                const auto due = KeyringAnswers::giveUpAt(began, answers.lastAnswer(), silence);
                if (finished_changed_.wait_until(lock, due, [this] { return finished_; })) return;
                if (KeyringAnswers::Clock::now() >=
                    KeyringAnswers::giveUpAt(began, answers.lastAnswer(), silence))
                    break;
            }
            expired_ = true;
            g_cancellable_cancel(cancellable_.get());
        });
    }
    SecretServiceDeadline(const SecretServiceDeadline&) = delete;
    SecretServiceDeadline& operator=(const SecretServiceDeadline&) = delete;
    ~SecretServiceDeadline() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        finished_changed_.notify_all();
        watcher_.join();
    }

    GCancellable* cancellable() const { return cancellable_.get(); }
    bool expired() const { return expired_; }

  private:
    ObjectPtr<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable finished_changed_;
    bool finished_ = false;
    std::atomic<bool> expired_ = false;
    std::thread watcher_;
};

// Connects to the Secret Service with an encrypted session.
OSStatus openService(GCancellable* cancellable, ObjectPtr<SecretService>& service) {
    GError* error = nullptr;
    ObjectPtr<SecretService> opened(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error));
    if (!opened) return error != nullptr ? takeErrorStatus(error) : errSecNotAvailable;
    const gchar* algorithms = secret_service_get_session_algorithms(opened.get());
    if (algorithms == nullptr || std::strcmp(algorithms, plainSessionAlgorithm) == 0) {
        return errSecNotAvailable;
    }
    KeyringAnswers::shared().follow(G_DBUS_PROXY(opened.get()));
    service = std::move(opened);
    return errSecSuccess;
}

HashTablePtr attributesFor(const KeychainItemSelector& selector) {
    HashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    auto put = [&](const char* name, const std::string& value) {
        g_hash_table_insert(table.get(), const_cast<char*>(name), g_strdup(value.c_str()));
    };
    if (selector.service) put("service", *selector.service);
    if (selector.account) put("account", *selector.account);
    put("store", selector.modern ? "modern" : "legacy");
    return table;
}

// Every item of our schema matching the selector, locked ones included (searching does not
// unlock anything and never prompts).
OSStatus search(SecretService* service, const KeychainItemSelector& selector,
                GCancellable* cancellable, ObjectList& items) {
    HashTablePtr attributes = attributesFor(selector);
    GError* error = nullptr;
    GList* found = secret_service_search_sync(service, &itemSchema(), attributes.get(),
                                              SECRET_SEARCH_ALL, cancellable, &error);
    if (error != nullptr) {
        g_list_free_full(found, g_object_unref);
        return takeErrorStatus(error);
    }
    items.adopt(found);
    return errSecSuccess;
}

// Unlocks the objects through the keyring's prompt. A prompt that is dismissed or fails
// leaves objects locked: errSecUserCanceled.
OSStatus unlockInteractively(SecretService* service, const ObjectList& objects) {
    if (objects.empty()) return errSecSuccess;
    GError* error = nullptr;
    gint unlocked = secret_service_unlock_sync(service, objects.get(), nullptr, nullptr, &error);
    if (error != nullptr) return takeErrorStatus(error);
    return unlocked >= static_cast<gint>(objects.size()) ? errSecSuccess : errSecUserCanceled;
}

OSStatus unlockLockedItems(SecretService* service, const ObjectList& items) {
    ObjectList locked;
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        if (secret_item_get_locked(SECRET_ITEM(node->data))) locked.append(node->data);
    }
    return unlockInteractively(service, locked);
}

// Connects to the service and finds the items the selector names.
OSStatus findItems(const KeychainItemSelector& selector, GCancellable* cancellable,
                   ObjectPtr<SecretService>& service, ObjectList& items) {
    if (OSStatus status = openService(cancellable, service); status != errSecSuccess) return status;
    return search(service.get(), selector, cancellable, items);
}

// Finds the items the selector names, unlocks the locked ones and applies `change` to each,
// stopping at the first that fails. A locked item is unlocked or the call fails: it is never
// skipped and reported as changed. Called with the change lock held.
template <typename Change>
OSStatus changeEachItem(const KeychainItemSelector& selector, Change change) {
    ObjectPtr<SecretService> service;
    ObjectList items;
    if (OSStatus status = findItems(selector, nullptr, service, items); status != errSecSuccess) {
        return status;
    }
    if (items.empty()) return errSecItemNotFound;
    if (OSStatus status = unlockLockedItems(service.get(), items); status != errSecSuccess) {
        return status;
    }
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        GError* error = nullptr;
        if (!change(SECRET_ITEM(node->data), &error)) {
            return error != nullptr ? takeErrorStatus(error) : errSecInternalComponent;
        }
    }
    return errSecSuccess;
}

ValuePtr secretValue(const SecretString& data) {
    return ValuePtr(secret_value_new(data.reveal().data(), static_cast<gssize>(data.size()),
                                     secretContentType));
}

KeychainReadResult readData(SecretService* service, SecretItem* item, bool interactive,
                            GCancellable* cancellable) {
    if (secret_item_get_locked(item)) {
        if (!interactive) return {errSecInteractionNotAllowed, {}};
        ObjectList one;
        one.append(item);
        if (OSStatus status = unlockInteractively(service, one); status != errSecSuccess) {
            return {status, {}};
        }
    }
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, cancellable, &error)) {
        return {error != nullptr ? takeErrorStatus(error) : errSecInternalComponent, {}};
    }
    ValuePtr value(secret_item_get_secret(item));
    if (!value) return {errSecInternalComponent, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    SecretString data(std::string_view(bytes, length));
    return {errSecSuccess, std::move(data)};
}

KeychainReadResult copyMatchingWith(const KeychainItemSelector& selector,
                                    const KeychainReadOptions& options, GCancellable* cancellable) {
    ObjectPtr<SecretService> service;
    ObjectList items;
    if (OSStatus status = findItems(selector, cancellable, service, items);
        status != errSecSuccess) {
        return {status, {}};
    }
    if (items.empty()) return {errSecItemNotFound, {}};
    if (!options.returnData) return {errSecSuccess, {}};
    // Prefer an item that can be read without unlocking anything.
    SecretItem* chosen = SECRET_ITEM(items.get()->data);
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        if (!secret_item_get_locked(SECRET_ITEM(node->data))) {
            chosen = SECRET_ITEM(node->data);
            break;
        }
    }
    return readData(service.get(), chosen, !options.interactionNotAllowed, cancellable);
}

}  // namespace

OSStatus SecretServiceKeychain::add(const KeychainDictionary& attributes) {
    KeychainItemSelector selector;
    const SecretString* data = nullptr;
    const std::string* label = nullptr;
    if (OSStatus status = KeychainItemSelector::fromNewItem(attributes, selector, data, label);
        status != errSecSuccess) {
        return status;
    }
    std::lock_guard lock(changeMutex_);
    ObjectPtr<SecretService> service;
    ObjectList existing;
    if (OSStatus status = findItems(selector, nullptr, service, existing);
        status != errSecSuccess) {
        return status;
    }
    if (!existing.empty()) return errSecDuplicateItem;

    GError* error = nullptr;
    ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error != nullptr) return takeErrorStatus(error);
    if (!collection) return errSecNoSuchKeychain;
    if (secret_collection_get_locked(collection.get())) {
        ObjectList one;
        one.append(collection.get());
        if (OSStatus status = unlockInteractively(service.get(), one); status != errSecSuccess) {
            return status;
        }
    }
    HashTablePtr itemAttributes = attributesFor(selector);
    ValuePtr value = secretValue(*data);
    ObjectPtr<SecretItem> item(
        secret_item_create_sync(collection.get(), &itemSchema(), itemAttributes.get(),
                                label != nullptr ? label->c_str() : selector.service->c_str(),
                                value.get(), SECRET_ITEM_CREATE_NONE, nullptr, &error));
    if (error != nullptr) return takeErrorStatus(error);
    return item ? errSecSuccess : errSecInternalComponent;
}

OSStatus SecretServiceKeychain::update(const KeychainDictionary& query,
                                       const KeychainDictionary& attributes) {
    KeychainItemSelector selector;
    const SecretString* data = nullptr;
    const std::string* label = nullptr;
    if (OSStatus status = KeychainItemSelector::fromQuery(query, selector);
        status != errSecSuccess) {
        return status;
    }
    if (OSStatus status = KeychainItemSelector::updatedData(attributes, data, label);
        status != errSecSuccess) {
        return status;
    }
    const ValuePtr value = secretValue(*data);
    std::lock_guard lock(changeMutex_);
    return changeEachItem(selector, [&](SecretItem* item, GError** error) -> gboolean {
        if (!secret_item_set_secret_sync(item, value.get(), nullptr, error)) return FALSE;
        // An item saved before items had labels a person reads gets one with its next password.
        if (label == nullptr) return TRUE;
        return secret_item_set_label_sync(item, label->c_str(), nullptr, error);
    });
}

OSStatus SecretServiceKeychain::remove(const KeychainDictionary& query) {
    KeychainItemSelector selector;
    if (OSStatus status = KeychainItemSelector::fromQuery(query, selector);
        status != errSecSuccess) {
        return status;
    }
    std::lock_guard lock(changeMutex_);
    return changeEachItem(selector, [](SecretItem* item, GError** error) {
        return secret_item_delete_sync(item, nullptr, error);
    });
}

KeychainReadResult SecretServiceKeychain::copyMatching(const KeychainDictionary& query) {
    KeychainItemSelector selector;
    KeychainReadOptions options;
    if (OSStatus status = KeychainItemSelector::fromQuery(query, selector);
        status != errSecSuccess) {
        return {status, {}};
    }
    if (OSStatus status = KeychainReadOptions::fromQuery(query, options); status != errSecSuccess) {
        return {status, {}};
    }
    if (!options.interactionNotAllowed) return copyMatchingWith(selector, options, nullptr);
    SecretServiceDeadline deadline(unattendedSilence_);
    KeychainReadResult result = copyMatchingWith(selector, options, deadline.cancellable());
    // A call cut off by the deadline failed for that reason, whatever its own error says; an
    // answer that came in before the cut counts.
    if (deadline.expired() && result.status != errSecSuccess) return {errSecNoAnswerInTime, {}};
    return result;
}

namespace {

// At most this many attribute reads wait for their replies at once: enough to keep the keyring
// busy, and far below a bus's limit of pending replies per connection.
constexpr int kReadsInFlight = 64;

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct MainContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

// The attributes of many items, read with the bus's plain property call, several in flight at
// once on a main context of this call's own. Item objects of the client library are not used
// here: each of them subscribes to the item's signals, and a bus allows a connection only a
// few hundred subscriptions.
class AttributeReads {
  public:
    AttributeReads(GDBusConnection* bus, const gchar* name) : bus_(bus), name_(name) {}

    OSStatus read(const std::vector<std::string>& paths, std::vector<HashTablePtr>& attributes) {
        std::unique_ptr<GMainContext, MainContextUnref> context(g_main_context_new());
        g_main_context_push_thread_default(context.get());
        attributes_.assign(paths.size(), nullptr);
        std::size_t next = 0;
        while ((next < paths.size() || pending_ > 0) && status_ == errSecSuccess) {
            while (next < paths.size() && pending_ < kReadsInFlight) start(paths, next++);
            g_main_context_iteration(context.get(), TRUE);
        }
        // Replies still due after a failure arrive before the context goes.
        while (pending_ > 0) g_main_context_iteration(context.get(), TRUE);
        g_main_context_pop_thread_default(context.get());
        attributes.clear();
        for (GHashTable* table : attributes_) attributes.emplace_back(table);
        return status_;
    }

  private:
    struct Call {
        AttributeReads* reads;
        std::size_t index;
    };

    void start(const std::vector<std::string>& paths, std::size_t index) {
        ++pending_;
        g_dbus_connection_call(bus_, name_, paths[index].c_str(), "org.freedesktop.DBus.Properties",
                               "Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               &AttributeReads::finished, new Call{this, index});
    }

    static void finished(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        AttributeReads& reads = *call->reads;
        --reads.pending_;
        GError* error = nullptr;
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        if (error != nullptr) {
            const OSStatus status = takeErrorStatus(error);
            if (reads.status_ == errSecSuccess) reads.status_ = status;
            return;
        }
        GVariant* boxed = nullptr;
        g_variant_get(reply.get(), "(v)", &boxed);
        VariantPtr value(boxed);
        if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE("a{ss}"))) {
            if (reads.status_ == errSecSuccess) reads.status_ = errSecInternalComponent;
            return;
        }
        GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
        GVariantIter iter;
        g_variant_iter_init(&iter, value.get());
        gchar* key = nullptr;
        gchar* text = nullptr;
        while (g_variant_iter_next(&iter, "{ss}", &key, &text))
            g_hash_table_insert(table, key, text);
        reads.attributes_[call->index] = table;
    }

    GDBusConnection* bus_;
    const gchar* name_;
    int pending_ = 0;
    OSStatus status_ = errSecSuccess;
    std::vector<GHashTable*> attributes_;
};

}  // namespace

KeychainListResult SecretServiceKeychain::listItems(const std::string& service) {
    KeychainDictionary query;
    query.set(KeychainKey::itemClass, KeychainItemClass::genericPassword)
        .set(KeychainKey::service, service);
    KeychainItemSelector selector;
    if (OSStatus status = KeychainItemSelector::fromQuery(query, selector);
        status != errSecSuccess) {
        return {status, {}};
    }
    ObjectPtr<SecretService> connection;
    if (OSStatus status = openService(nullptr, connection); status != errSecSuccess) {
        return {status, {}};
    }
    GDBusProxy* proxy = G_DBUS_PROXY(connection.get());
    GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
    const gchar* name = g_dbus_proxy_get_name(proxy);

    // One search by service and our schema's name (as every item-by-item query also matches
    // it), both stores at once. It answers with the unlocked and the locked items apart.
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", itemSchema().name);
    GError* error = nullptr;
    VariantPtr found(g_dbus_connection_call_sync(
        bus, name, g_dbus_proxy_get_object_path(proxy), "org.freedesktop.Secret.Service",
        "SearchItems", g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    if (error != nullptr) return {takeErrorStatus(error), {}};
    GVariantIter* unlocked = nullptr;
    GVariantIter* locked = nullptr;
    g_variant_get(found.get(), "(aoao)", &unlocked, &locked);
    const gsize lockedCount = g_variant_iter_n_children(locked);
    std::vector<std::string> paths;
    paths.reserve(g_variant_iter_n_children(unlocked));
    const gchar* path = nullptr;
    while (g_variant_iter_next(unlocked, "&o", &path)) paths.emplace_back(path);
    g_variant_iter_free(unlocked);
    g_variant_iter_free(locked);
    // A keyring loaded locked from disk may show only digests of the attributes.
    if (lockedCount > 0) return {errSecInteractionNotAllowed, {}};

    std::vector<HashTablePtr> items;
    if (OSStatus status = AttributeReads(bus, name).read(paths, items); status != errSecSuccess) {
        return {status, {}};
    }
    KeychainListResult result;
    result.items.reserve(items.size());
    for (const HashTablePtr& item : items) {
        const auto* itemService =
            static_cast<const gchar*>(g_hash_table_lookup(item.get(), "service"));
        const auto* account = static_cast<const gchar*>(g_hash_table_lookup(item.get(), "account"));
        const auto* store = static_cast<const gchar*>(g_hash_table_lookup(item.get(), "store"));
        // Only items that an item-by-item query would find count: the exact service and
        // account, and one of the two stores.
        if (itemService == nullptr || service != itemService || account == nullptr ||
            store == nullptr) {
            continue;
        }
        const std::string_view storeName(store);
        if (storeName != "modern" && storeName != "legacy") continue;
        result.items.push_back({account, storeName == "modern"});
    }
    return result;
}

std::shared_ptr<KeychainItems> systemKeychain() {
    static const auto keychain = std::make_shared<SecretServiceKeychain>();
    return keychain;
}

}  // namespace drivlet::platform
