/*
 * Runs one worker thread on which two sources can notice a resume. A timer callback compares
 * readings of the suspended time, and a D-Bus callback takes the login manager's signal; both end
 * in noticeWake(), which drops a wake too close to the last one delivered. The mutex covers
 * starting and cancelling, while the worker's running state belongs to its thread. run() sets up
 * the timer before joining the bus, so the check goes on without a connection, and releases both
 * once the loop stops.
 */
#include "platform/lifecycle/sleep_wake_monitor.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "platform/bus/bus_thread_loop.hpp"
#include "platform/lifecycle/wake_rules.hpp"

namespace drivlet::platform {
namespace {

constexpr const char* kLoginManager = "org.freedesktop.login1";
constexpr const char* kLoginManagerPath = "/org/freedesktop/login1";
constexpr const char* kLoginManagerInterface = "org.freedesktop.login1.Manager";

double readClock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The time spent suspended since boot.
double suspendedSoFar() {
    // Read first, so the moment between the two readings can only add to the difference, not make
    // it negative.
    const double monotonic = readClock(CLOCK_MONOTONIC);
    return readClock(CLOCK_BOOTTIME) - monotonic;
}

}  // namespace

// Everything the monitor's thread owns. Its loop is made before the thread starts, so that
// cancel() can reach it at any moment.
struct SleepWakeMonitor::Worker {
    Worker(WakeHandler onWake, ListeningHandler onListening)
        : onWake(std::move(onWake)), onListening(std::move(onListening)) {}

    void run() {
        pthread_setname_np(pthread_self(), "sleep-wake");
        bus.enter();
        GSource* tick = watchSuspendedTime();
        joinSystemBus();
        // Without a connection no owner callback will come, so the listening handler gets its
        // answer here.
        if (connection == nullptr) tellListening(false);
        bus.run();
        // Unsubscribing needs the connection, which leave() closes, so this comes first.
        leaveSystemBus();
        // The source goes before its descriptor is closed; destroying detaches it from the
        // context, and the unref drops the reference held since its creation.
        if (tick != nullptr) {
            g_source_destroy(tick);
            g_source_unref(tick);
        }
        if (timer >= 0) ::close(timer);
        bus.leave();
    }

    GSource* watchSuspendedTime() {
        // This clock keeps counting during suspend, so a timer that ran out while asleep fires
        // right after resume.
        timer = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
        if (timer < 0) return nullptr;
        const auto seconds = static_cast<time_t>(kSuspendCheckInterval);
        // The first expiry and the period are both set, as a zero first expiry would leave the
        // timer disarmed.
        const itimerspec every{{seconds, 0}, {seconds, 0}};
        if (::timerfd_settime(timer, 0, &every, nullptr) != 0) return nullptr;
        // The baseline keeps sleeps from before the start from being taken for a new one at the
        // first tick.
        lastSuspended = suspendedSoFar();
        GSource* source = g_unix_fd_source_new(timer, G_IO_IN);
        g_source_set_callback(source, G_SOURCE_FUNC(onTick), this, nullptr);
        g_source_attach(source, bus.context());
        return source;
    }

    void joinSystemBus() {
        connection = bus.connect(G_BUS_TYPE_SYSTEM);
        if (connection == nullptr) return;
        // The signal is matched first, so that by the time the login manager's owner is known
        // the bus already routes the signal here.
        signal = g_dbus_connection_signal_subscribe(
            connection, kLoginManager, kLoginManagerInterface, "PrepareForSleep", kLoginManagerPath,
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onPrepareForSleep, this, nullptr);
        // GLib calls one of the two handlers once it knows whether the name has an owner, which
        // also settles the listening answer.
        watch =
            g_bus_watch_name_on_connection(connection, kLoginManager, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           onOwnerAppeared, onOwnerVanished, this, nullptr);
    }

    // The connection itself is closed by the loop's leave().
    void leaveSystemBus() {
        if (connection == nullptr) return;
        if (watch != 0) g_bus_unwatch_name(watch);
        if (signal != 0) g_dbus_connection_signal_unsubscribe(connection, signal);
        connection = nullptr;
    }

    void tellListening(bool loginManager) {
        // Owners may come and go later; only the first answer is passed on.
        if (listeningTold) return;
        listeningTold = true;
        if (onListening) onListening(loginManager);
    }

    void noticeWake() {
        const double now = readClock(CLOCK_BOOTTIME);
        if (!isNewWake(lastWake, now)) return;
        // Set only for delivered wakes, so dropped ones don't extend the quiet period.
        lastWake = now;
        onWake();
    }

    static gboolean onTick(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<Worker*>(data);
        // Reading the count clears the descriptor's readiness; left unread, the source would fire
        // again at once.
        std::uint64_t expirations = 0;
        (void)!::read(self->timer, &expirations, sizeof expirations);
        const double suspended = suspendedSoFar();
        const bool slept = sleptBetween(self->lastSuspended, suspended);
        // Moved on at every tick, so short growths don't add up: 40.0, 41.5, 43.0 gives no wake.
        self->lastSuspended = suspended;
        if (slept) self->noticeWake();
        return G_SOURCE_CONTINUE;
    }

    static void onPrepareForSleep(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                  const gchar*, GVariant* parameters, gpointer data) {
        auto* self = static_cast<Worker*>(data);
        // Anyone on the bus can send a signal that looks like this one; only the current
        // owner of the login manager's name is believed.
        if (self->loginManagerOwner.empty() || sender == nullptr ||
            self->loginManagerOwner != sender) {
            return;
        }
        // Checked before unpacking, since g_variant_get() needs a value matching its format.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        gboolean goingToSleep = TRUE;
        g_variant_get(parameters, "(b)", &goingToSleep);
        if (!goingToSleep) self->noticeWake();
    }

    static void onOwnerAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
        auto* self = static_cast<Worker*>(data);
        self->loginManagerOwner = owner != nullptr ? owner : "";
        self->tellListening(!self->loginManagerOwner.empty());
    }

    static void onOwnerVanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Worker*>(data);
        // With no owner known, sleep signals are ignored until one appears.
        self->loginManagerOwner.clear();
        self->tellListening(false);
    }

    const WakeHandler onWake;
    const ListeningHandler onListening;
    BusThreadLoop bus;

    // The thread's own state from here on.
    int timer = -1;
    double lastSuspended = 0;
    std::optional<double> lastWake;
    GDBusConnection* connection = nullptr;
    guint signal = 0;
    guint watch = 0;
    std::string loginManagerOwner;
    bool listeningTold = false;
};

SleepWakeMonitor::SleepWakeMonitor() = default;

SleepWakeMonitor::~SleepWakeMonitor() {
    cancel();
}

void SleepWakeMonitor::start(WakeHandler onWake, ListeningHandler onListening) {
    std::lock_guard lock(mutex_);
    if (started_) return;
    // Stays set after cancel(), so a cancelled monitor can't start again.
    started_ = true;
    worker_ = std::make_unique<Worker>(std::move(onWake), std::move(onListening));
    // The thread borrows the worker, which must therefore outlive it.
    thread_ = std::thread([worker = worker_.get()] { worker->run(); });
}

void SleepWakeMonitor::cancel() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) return;
        worker_->bus.requestStop();
        // Taking the thread out lets the join run without the mutex, and a later cancel finds
        // nothing to join.
        thread = std::move(thread_);
    }
    thread.join();
    std::lock_guard lock(mutex_);
    // Freed only after the join, as the thread uses it until run() returns.
    worker_.reset();
}

}  // namespace drivlet::platform
