/*
 * Runs a private GLib main context and one bus connection for a thread. That thread calls enter,
 * connect, run and leave in this order, since the context must be its default before the
 * connection is made for signals to arrive there. A stop request cancels a connect in progress and
 * ends the loop.
 */
#include "platform/bus/bus_thread_loop.hpp"

namespace drivlet::platform {

BusThreadLoop::BusThreadLoop()
    : context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      cancellable_(g_cancellable_new()) {}

BusThreadLoop::~BusThreadLoop() {
    g_object_unref(cancellable_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void BusThreadLoop::requestStop() {
    g_cancellable_cancel(cancellable_);
    // Quitting through a source in the context also works before run has started: the source waits
    // and ends the loop in its first round, whereas a direct quit would be forgotten.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
}

void BusThreadLoop::enter() {
    g_main_context_push_thread_default(context_);
}

GDBusConnection* BusThreadLoop::connect(GBusType bus) {
    if (g_cancellable_is_cancelled(cancellable_)) return nullptr;
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(bus, cancellable_, &error);
    if (address != nullptr) {
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable_, &error);
        g_free(address);
    }
    g_clear_error(&error);
    return connection_;
}

void BusThreadLoop::run() {
    g_main_loop_run(loop_);
}

void BusThreadLoop::leave() {
    if (connection_ != nullptr) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        connection_ = nullptr;
    }
    g_main_context_pop_thread_default(context_);
}

}  // namespace drivlet::platform
