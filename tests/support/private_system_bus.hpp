/*
 * Starts a dbus-daemon for the length of one object's life and gives tests small synchronous
 * clients to act on it. The bus object writes a configuration, forks the daemon, reads the address
 * it reports through a pipe and puts that address in the environment. Clients are built from the
 * same address string, so several can share one bus, each with its own unique name. A bus has to
 * exist before its clients, and code under test must look up the system bus while it lives.
 * Failure to start or to connect throws, whereas later calls report failure in their results.
 */
#pragma once
// A private message bus of the system type in a temporary folder, and plain bus clients that
// play the login manager (or someone pretending to be it). While the bus object lives,
// DBUS_SYSTEM_BUS_ADDRESS points at it, so code under test that looks for the system bus finds
// this one and never the machine's.

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::testing {

inline constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";

// Construction blocks until the daemon has reported its address, so a finished object means a
// listening bus. The environment is changed last, after everything that can throw by hand.
class PrivateSystemBus {
  public:
    PrivateSystemBus() : folder_("drivlet-system-bus") {
        const std::string config = folder_ / "system.conf";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the daemon is forked to read it.
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
            << " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            << "<busconfig>\n"
            << "  <type>system</type>\n"
            << "  <listen>unix:path=" << (folder_ / "system_bus_socket") << "</listen>\n"
            << "  <auth>EXTERNAL</auth>\n"
            << "  <policy context=\"default\">\n"
            << "    <allow user=\"*\"/>\n"
            << "    <allow own=\"*\"/>\n"
            << "    <allow send_type=\"*\"/>\n"
            << "    <allow send_destination=\"*\"/>\n"
            << "    <allow receive_type=\"*\"/>\n"
            << "    <allow receive_sender=\"*\"/>\n"
            << "  </policy>\n"
            << "</busconfig>\n";

        int channel[2];
        if (::pipe2(channel, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        // This string and the log path are built before the fork because allocating memory in the
        // child would not be async-signal-safe.
        const std::string configArgument = "--config-file=" + config;
        // The daemon's complaints (it cannot raise its descriptor limit, say) go to a file.
        const std::string logPath = folder_ / "bus.log";
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls until exec. The daemon dies with the test process
            // even when the test crashes, and writes its address on descriptor 3 once it
            // listens.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(channel[1], 3);
            // Descriptors opened here close at exec, but the copies dup2 makes do not inherit that
            // flag, so the daemon keeps its redirected output.
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null >= 0) ::dup2(null, 1);
            const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (log >= 0) ::dup2(log, 2);
            ::execl(kDbusDaemon, kDbusDaemon, configArgument.c_str(), "--nofork", "--nopidfile",
                    "--print-address=3", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(channel[1]);
        if (pid_ < 0) {
            ::close(channel[0]);
            throw std::runtime_error("dbus-daemon could not be started");
        }
        std::string line;
        pollfd readable{channel[0], POLLIN, 0};
        // The address may arrive in pieces, so reading goes on until a line feed. With the
        // parent's write end closed, a daemon that dies early gives end of file here instead of a
        // wait. The limit of 10000 ms applies to each poll, not to the whole loop.
        while (line.find('\n') == std::string::npos && ::poll(&readable, 1, 10000) > 0) {
            char buffer[256];
            const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(channel[0]);
        if (line.find('\n') == std::string::npos) {
            // A constructor that throws never gets its destructor run, so the child has to be
            // ended and reaped here.
            stop();
            throw std::runtime_error("dbus-daemon did not report its address");
        }
        address_ = line.substr(0, line.find('\n'));
        environment_.emplace("DBUS_SYSTEM_BUS_ADDRESS", address_);
    }

    ~PrivateSystemBus() { stop(); }
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    const std::string& address() const { return address_; }

    // Worth asking before construction: where the daemon is missing, exec fails, the child exits
    // with 127 and the constructor throws for want of an address.
    static bool available() { return ::access(kDbusDaemon, X_OK) == 0; }

  private:
    void stop() {
        environment_.reset();
        // Besides making a second call harmless, this keeps -1 away from kill, which would signal
        // every process the test may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Declared first and so destroyed last: the folder with the socket and log outlives the
    // daemon.
    TemporaryFolder folder_;
    pid_t pid_ = -1;
    std::string address_;
    std::optional<ScopedEnvironment> environment_;
};

// One connection of its own to a bus, driven synchronously.
class BusClient {
  public:
    explicit BusClient(const std::string& address) {
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        // Throwing here means the destructor can count on a connection that is not null.
        if (connection_ == nullptr) {
            const std::string message = error != nullptr ? error->message : "unknown error";
            g_clear_error(&error);
            throw std::runtime_error("cannot connect to the test bus: " + message);
        }
    }
    ~BusClient() {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    std::string uniqueName() const { return g_dbus_connection_get_unique_name(connection_); }

    // Takes `name` at once or not at all.
    bool own(const std::string& name) {
        // If another client holds the name, the bus answers 3 and the result is false. It is also
        // false when this client already owns it, as the answer is then 4.
        const std::optional<guint32> reply =
            callBus("RequestName", g_variant_new("(su)", name.c_str(), 4u /* do not queue */));
        return reply && *reply == 1u /* primary owner */;
    }

    bool release(const std::string& name) {
        const std::optional<guint32> reply =
            callBus("ReleaseName", g_variant_new("(s)", name.c_str()));
        return reply && *reply == 1u /* released */;
    }

    // Every name on the bus, unique names included.
    std::vector<std::string> names() {
        std::vector<std::string> result;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ListNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            nullptr);
        if (reply == nullptr) return result;
        GVariantIter* iterator = nullptr;
        const gchar* name = nullptr;
        // The iterator is newly allocated and must be freed, while each name read with "&s" points
        // into the reply, so it is copied before the reply is released.
        g_variant_get(reply, "(as)", &iterator);
        while (g_variant_iter_loop(iterator, "&s", &name)) result.emplace_back(name);
        g_variant_iter_free(iterator);
        g_variant_unref(reply);
        return result;
    }

    // The login manager's signal; broadcast, or sent to `destination` alone.
    void emitPrepareForSleep(bool goingToSleep, const char* destination = nullptr) {
        g_dbus_connection_emit_signal(connection_, destination, "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "PrepareForSleep",
                                      g_variant_new("(b)", goingToSleep ? TRUE : FALSE), nullptr);
        // Emitting only queues the message; the flush waits until it is written out, though not
        // until a receiver has handled it.
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

  private:
    // The call takes over the floating `parameters`, so callers don't release them. An empty
    // result means no usable answer within 5000 ms, as distinct from a refusal, which comes back
    // as a code.
    std::optional<guint32> callBus(const char* method, GVariant* parameters) {
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            method, parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            nullptr);
        if (reply == nullptr) return std::nullopt;
        guint32 value = 0;
        g_variant_get(reply, "(u)", &value);
        g_variant_unref(reply);
        return value;
    }

    GDBusConnection* connection_ = nullptr;
};

}  // namespace drivlet::testing
