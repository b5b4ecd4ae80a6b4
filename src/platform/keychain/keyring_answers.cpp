/*
 * Stamps the time and number of the replies that come from the keyring's current owner, using a
 * message filter on each connection handed to follow(). The filter runs on the bus's worker
 * thread, so the mutex guards the owner's name and the set of connections, while the two results
 * are atomics that can be read without it.
 */
#include "platform/keychain/keyring_answers.hpp"

namespace drivlet::platform {

KeyringAnswers& KeyringAnswers::shared() {
    // Never destroyed: the bus's worker thread may run the filter until the process ends.
    static auto* answers = new KeyringAnswers();
    return *answers;
}

void KeyringAnswers::follow(GDBusProxy* service) {
    GDBusConnection* connection = g_dbus_proxy_get_connection(service);
    gchar* owner = g_dbus_proxy_get_name_owner(service);
    bool added = false;
    {
        std::lock_guard lock(mutex_);
        if (owner != nullptr) owner_ = owner;
        // True only for a connection not seen before; a second filter on the same one would count
        // each reply twice.
        added = followed_.insert(connection).second;
    }
    g_free(owner);
    if (added) {
        g_object_ref(connection);
        g_dbus_connection_add_filter(connection, &KeyringAnswers::notice, this, nullptr);
    }
}

KeyringAnswers::Clock::time_point KeyringAnswers::lastAnswer() const {
    return Clock::time_point(Clock::duration(lastAnswer_.load()));
}

// Runs on the bus's worker thread for every message; only looks.
GDBusMessage* KeyringAnswers::notice(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                     gpointer data) {
    if (!incoming) return message;
    const GDBusMessageType type = g_dbus_message_get_message_type(message);
    if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR)
        return message;
    const gchar* sender = g_dbus_message_get_sender(message);
    if (sender == nullptr) return message;
    auto* self = static_cast<KeyringAnswers*>(data);
    {
        std::lock_guard lock(self->mutex_);
        if (self->owner_ != sender) return message;
    }
    self->lastAnswer_.store(Clock::now().time_since_epoch().count());
    ++self->answerCount_;
    // The filter must hand the message on: returning null would drop the reply before its caller
    // got it.
    return message;
}

}  // namespace drivlet::platform
