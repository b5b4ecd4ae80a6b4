#include "platform/service/daemon_service.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/service/system_command.hpp"

namespace drivlet::platform {
namespace {

TEST(DaemonServiceTest, UnitFileStatesBecomeRegistrationStatuses) {
    const struct {
        const char* state;
        DaemonServiceStatus status;
    } cases[] = {
        {"enabled", DaemonServiceStatus::enabled},
        {"enabled-runtime", DaemonServiceStatus::enabled},
        {"disabled", DaemonServiceStatus::notRegistered},
        {"linked", DaemonServiceStatus::notRegistered},
        {"masked", DaemonServiceStatus::requiresApproval},
        {"not-found", DaemonServiceStatus::notFound},
        {"static", DaemonServiceStatus::unknown},
        {"bad", DaemonServiceStatus::unknown},
        {"", DaemonServiceStatus::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(daemonServiceStatusFromUnitState(c.state), c.status);
}

// A failed change says only why it failed: systemctl's account of the links it made or took
// away on the way is its ordinary output, not the failure.
TEST(DaemonServiceTest, AFailedChangeSaysWhyWithoutTheOrdinaryOutput) {
    const struct {
        const char* errors;
        const char* detail;
    } cases[] = {
        {"Removed \"/etc/systemd/system/sockets.target.wants/x.socket\".\n"
         "Removed \"/etc/systemd/system/x.service\".\n"
         "Failed to stop x.socket: Unit x.socket not loaded.\n",
         "Failed to stop x.socket: Unit x.socket not loaded."},
        {"Created symlink /etc/systemd/system/x.socket \u2192 /opt/x.socket.\r\n"
         "Synchronizing state of x.service with SysV service script with "
         "/lib/systemd/systemd-sysv-install.\n"
         "Executing: /lib/systemd/systemd-sysv-install enable x\n"
         "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
         "Failed to connect to bus: Host is down\n",
         "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
         "Failed to connect to bus: Host is down"},
        {"Removed \"/etc/systemd/system/x.socket\".\n", ""},
        {"\n  \n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(systemctlFailureDetail(c.errors), c.detail) << c.errors;
}

TEST(SystemCommandTest, CollectsOutputStatusAndEnforcesTheDeadline) {
    auto result =
        runSystemCommand({"/bin/sh", "-c", "echo \"$PATH\"; echo oops >&2; exit 3", "ignored"}, 5);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.output, "/usr/bin:/bin:/usr/sbin:/sbin\n");
    EXPECT_EQ(result.errors, "oops\n");

    const auto start = std::chrono::steady_clock::now();
    result = runSystemCommand({"/bin/sh", "-c", "sleep 5 & wait"}, 0.2);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.status, 128 + 9);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    EXPECT_FALSE(runSystemCommand({"/nonexistent/tool"}, 1).started);
}

}  // namespace
}  // namespace drivlet::platform
