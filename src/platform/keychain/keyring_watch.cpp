#include "platform/keychain/keyring_watch.hpp"

#include <gio/gio.h>
#include <pthread.h>

#include <utility>

namespace drivlet::platform {

// Everything the watch's thread owns. The main context, loop and cancellable are made before
// the thread starts, so that cancel() can reach them at any moment.
struct SecretServiceNameWatch::Worker {
    Worker(std::string name, AppearedHandler onAppeared)
        : name(std::move(name)),
          onAppeared(std::move(onAppeared)),
          context(g_main_context_new()),
          loop(g_main_loop_new(context, FALSE)),
          cancellable(g_cancellable_new()) {}
    ~Worker() {
        g_object_unref(cancellable);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void run() {
        pthread_setname_np(pthread_self(), "keyring-watch");
        g_main_context_push_thread_default(context);
        if (!g_cancellable_is_cancelled(cancellable)) joinSessionBus();
        // Without a session bus there is nothing to watch; the loop still waits for cancel().
        g_main_loop_run(loop);
        leaveSessionBus();
        g_main_context_pop_thread_default(context);
    }

    // Quits the loop from any thread; an idle source attached before the loop runs still ends
    // it, so a cancel that races the start is never lost.
    void requestStop() {
        g_cancellable_cancel(cancellable);
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop, nullptr);
        g_source_attach(quit, context);
        g_source_unref(quit);
    }

    // A private connection, so that cancel() can close it and nothing else in the process
    // keeps it open.
    void joinSessionBus() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, &error);
        if (address != nullptr) {
            connection = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, cancellable, &error);
            g_free(address);
        }
        g_clear_error(&error);
        if (connection == nullptr) return;
        watch = g_bus_watch_name_on_connection(connection, name.c_str(),
                                               G_BUS_NAME_WATCHER_FLAGS_NONE, appeared, nullptr,
                                               this, nullptr);
    }

    void leaveSessionBus() {
        if (connection == nullptr) return;
        if (watch != 0) g_bus_unwatch_name(watch);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        connection = nullptr;
    }

    static void appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        static_cast<Worker*>(data)->onAppeared();
    }

    const std::string name;
    const AppearedHandler onAppeared;
    GMainContext* const context;
    GMainLoop* const loop;
    GCancellable* const cancellable;
    GDBusConnection* connection = nullptr;  // the thread's own from here on
    guint watch = 0;
};

SecretServiceNameWatch::SecretServiceNameWatch(std::string name) : name_(std::move(name)) {}

SecretServiceNameWatch::~SecretServiceNameWatch() {
    cancel();
}

void SecretServiceNameWatch::start(AppearedHandler onAppeared) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    worker_ = std::make_unique<Worker>(name_, std::move(onAppeared));
    thread_ = std::thread([worker = worker_.get()] { worker->run(); });
}

void SecretServiceNameWatch::cancel() {
    std::thread thread;
    std::unique_ptr<Worker> worker;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) return;
        worker_->requestStop();
        thread = std::move(thread_);
        worker = std::move(worker_);
    }
    thread.join();
}

}  // namespace drivlet::platform
