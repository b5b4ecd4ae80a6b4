// The application's own session bus, with the system's dbus-daemon: started only where the
// session has none, usable, in a process group of its own, and gone when its owner is, also
// when the owner dies without cleaning up.

#include "platform/bus/private_session_bus.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "support/temporary_folder.hpp"

namespace drivlet::platform {
namespace {

// Sets the session's variables for one test and puts them back afterwards.
class SessionVariables {
  public:
    SessionVariables() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~SessionVariables() {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            if (saved_[i])
                ::setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(kNames[i]);
        }
    }

  private:
    static constexpr const char* kNames[] = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
    std::vector<std::optional<std::string>> saved_;
};

// Whether a process of ours, reaped or not, still runs.
bool running(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    return ::kill(pid, 0) == 0;
}

bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Asks the bus for its own name, as any client of it would.
bool answers(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        ADD_FAILURE() << (error ? error->message : "no connection");
        if (error) g_error_free(error);
        return false;
    }
    const bool named = g_dbus_connection_get_unique_name(connection) != nullptr;
    g_object_unref(connection);
    return named;
}

TEST(PrivateSessionBusTest, ASessionWithABusKeepsIt) {
    SessionVariables variables;
    testing::TemporaryFolder runtime("session-bus-runtime");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    std::string problem;
    EXPECT_EQ(PrivateSessionBus::startIfMissing(&problem), nullptr);
    EXPECT_EQ(problem, "");
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/nonexistent/bus");
}

TEST(PrivateSessionBusTest, WithoutABusItStartsOneThatGoesWithIt) {
    SessionVariables variables;
    testing::TemporaryFolder runtime("session-bus-runtime");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(PrivateSessionBus::sessionHasBus());

    std::string problem;
    auto bus = PrivateSessionBus::startIfMissing(&problem);
    ASSERT_NE(bus, nullptr) << problem;
    const pid_t pid = bus->pid();
    EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), bus->address());
    EXPECT_TRUE(answers(bus->address()));
    // Its own process group: a Ctrl+C meant for the application does not reach it.
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_NE(::getpgid(pid), ::getpgrp());
    // What the bus starts on demand (a keyring) is in its group, and may not have reached the
    // bus yet when it ends, so that it would not see it end.
    const pid_t service = ::fork();
    ASSERT_GE(service, 0);
    if (service == 0) {
        if (::setpgid(0, pid) != 0) ::_exit(1);
        ::execl("/bin/sleep", "sleep", "1000", nullptr);
        ::_exit(1);
    }
    const auto inGroup = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::getpgid(service) != pid && std::chrono::steady_clock::now() < inGroup)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(::getpgid(service), pid);

    bus.reset();
    EXPECT_FALSE(running(pid)) << "the bus outlived its owner";
    if (!endsWithin(service, std::chrono::seconds(10))) {
        ADD_FAILURE() << "what the bus started stayed";
        ::kill(service, SIGKILL);
        ::waitpid(service, nullptr, 0);
    }
    // Nothing starts one in its place behind the owner's back.
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
}

// The owner is killed: the kernel ends its bus.
TEST(PrivateSessionBusTest, TheBusEndsWhenItsOwnerDies) {
    SessionVariables variables;
    testing::TemporaryFolder runtime("session-bus-runtime");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The orphaned bus comes to this process, which can then see it end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::close(report[0]);
        auto bus = PrivateSessionBus::startIfMissing(nullptr);
        const pid_t pid = bus ? bus->pid() : -1;
        [[maybe_unused]] const ssize_t written = ::write(report[1], &pid, sizeof pid);
        ::pause();  // until killed, without a word to the bus
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t bus = -1;
    ASSERT_EQ(::read(report[0], &bus, sizeof bus), static_cast<ssize_t>(sizeof bus));
    ::close(report[0]);
    ASSERT_GT(bus, 0);
    ASSERT_TRUE(running(bus));
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    EXPECT_TRUE(endsWithin(bus, std::chrono::seconds(5))) << "the bus outlived its killed owner";
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A bus that cannot start leaves the session without one rather than to a bus started behind
// the application's back.
TEST(PrivateSessionBusTest, ABusThatCannotStartIsSaidAndNoneIsStartedLater) {
    SessionVariables variables;
    testing::TemporaryFolder runtime("session-bus-runtime");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::string problem;
    EXPECT_EQ(PrivateSessionBus::startIfMissing(&problem, runtime / "no-dbus-daemon"), nullptr);
    EXPECT_NE(problem.find("no session bus"), std::string::npos) << problem;
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
}

}  // namespace
}  // namespace drivlet::platform
