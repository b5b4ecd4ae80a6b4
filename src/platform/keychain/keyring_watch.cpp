/*
 * Runs a name watch on a thread of its own and turns each new owner into a call of the handler.
 * The thread enters its bus loop, connects, watches and then stays in the loop until cancel() asks
 * it to stop. cancel() leaves the thread and worker members empty, so a later start() begins
 * afresh.
 */
#include "platform/keychain/keyring_watch.hpp"

#include <gio/gio.h>
#include <pthread.h>

#include <utility>

#include "platform/bus/bus_thread_loop.hpp"

namespace drivlet::platform {

// Everything the watch's thread owns.
struct SecretServiceNameWatch::Worker {
    Worker(std::string name, AppearedHandler onAppeared)
        : name(std::move(name)), onAppeared(std::move(onAppeared)) {}

    void run() {
        pthread_setname_np(pthread_self(), "keyring-watch");
        bus.enter();
        // Without a session bus there is nothing to watch; the loop still waits for cancel().
        if (GDBusConnection* connection = bus.connect(G_BUS_TYPE_SESSION)) {
            watch = g_bus_watch_name_on_connection(connection, name.c_str(),
                                                   G_BUS_NAME_WATCHER_FLAGS_NONE, appeared,
                                                   nullptr, this, nullptr);
        }
        bus.run();
        // The id is still zero when there was no connection, and zero is not an id that can be
        // unwatched.
        if (watch != 0) g_bus_unwatch_name(watch);
        bus.leave();
    }

    static void appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        static_cast<Worker*>(data)->onAppeared();
    }

    const std::string name;
    const AppearedHandler onAppeared;
    BusThreadLoop bus;
    guint watch = 0;  // the thread's own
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
        worker_->bus.requestStop();
        thread = std::move(thread_);
        worker = std::move(worker_);
    }
    // The thread reaches the worker through a raw pointer, so the worker is kept in a local until
    // the join is over. The mutex is free by now, so other callers do not wait on it while the
    // thread winds down.
    thread.join();
}

}  // namespace drivlet::platform
