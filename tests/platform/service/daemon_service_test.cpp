/*
 * Checks how the helper's systemd units are registered, removed and queried through systemctl, and
 * how the commands behind that are run. The pure steps come first: a unit state becomes a status,
 * systemctl's error text is cut down to the reason, and the arguments are chosen by whether
 * systemd runs. The service object is then driven from end to end against shell scripts in place
 * of systemctl and pkexec, which log each call so that their order can be compared. The last test
 * runs real commands to pin down captured output, exit status and deadline.
 */
#include "platform/service/daemon_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/service/system_command.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::platform {
namespace {

TEST(DaemonServiceTest, UnitFileStatesBecomeRegistrationStatuses) {
    // Being enabled until the next boot counts as enabled, while a unit that is merely linked is
    // not registered. A state without a meaning of its own here, the empty one included, becomes
    // unknown rather than an error.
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
    // In the first case three lines come in, the two "Removed" lines go, and the third is returned
    // without its line end. Several remaining lines stay joined by a newline, a carriage return
    // does not hide an ordinary line, and text with only ordinary or blank lines gives an empty
    // detail.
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

TEST(DaemonServiceTest, UnitsAreStartedAndStoppedWithTheChangeOnlyWhileSystemdRuns) {
    const std::string folder = "/Applications/Drivlet.app/Contents/Library/LaunchDaemons";
    using Arguments = std::vector<std::string>;
    // Enabling passes full paths because the unit files lie inside the application, outside the
    // folders systemd searches; disabling needs only the names. The --now option, which also
    // starts or stops the units, would fail with no systemd to talk to.
    const struct {
        bool enable;
        bool systemdRuns;
        Arguments arguments;
    } cases[] = {
        {true, true, {"enable", "--now", folder + "/x.socket", folder + "/x.service"}},
        {true, false, {"enable", folder + "/x.socket", folder + "/x.service"}},
        {false, true, {"disable", "--now", "x.socket", "x.service"}},
        {false, false, {"disable", "x.socket", "x.service"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unitChangeArguments(c.enable, folder, "x", c.systemdRuns), c.arguments)
            << c.enable << c.systemdRuns;
}

// Turning the helper off on a system systemd did not start: systemctl takes the links away, as
// it does there, and the change is no failure; with systemd running, a stop that fails is one.
TEST(DaemonServiceTest, TurningTheHelperOffWithoutSystemdIsNoFailure) {
    const testing::TemporaryFolder temporary("drivlet-systemctl");
    const std::string folder = temporary.path();
    const std::string calls = folder + "/calls";
    // systemctl as it behaves on a system systemd did not start: links change, nothing starts
    // or stops.
    const std::string systemctl = folder + "/systemctl";
    {
        // The inner block closes the script before it is run: its text has to be flushed, and
        // Linux refuses to execute a file that is still open for writing.
        std::ofstream script(systemctl);
        // The script logs its arguments before anything else, so failed calls are recorded too.
        // The spaces around the argument list let --now match as a whole word wherever it stands.
        script << "#!/bin/sh\n"
               << "echo \"$*\" >> '" << calls << "'\n"
               << "case \"$1\" in is-enabled) echo disabled; exit 1;; esac\n"
               << "echo 'Removed \"/etc/systemd/system/sockets.target.wants/x.socket\".' >&2\n"
               << "case \" $* \" in *' --now '*)\n"
               << "  echo 'System has not been booted with systemd as init system (PID 1). "
                  "Can'\\''t operate.' >&2; exit 1;;\n"
               << "esac\n";
    }
    const std::string pkexec = folder + "/pkexec";
    // Runs the given command as the same user, so no authorization is asked for.
    std::ofstream(pkexec) << "#!/bin/sh\nexec \"$@\"\n";
    ::chmod(systemctl.c_str(), 0755);
    ::chmod(pkexec.c_str(), 0755);

    // The third tool answers whether systemd runs. The units x.socket and x.service in the
    // recorded calls come from the name x.plist.
    SystemdDaemonService offline("/opt/Drivlet.app", "x.plist",
                                 SystemdTools{systemctl, pkexec, [] { return false; }});
    EXPECT_NO_THROW(offline.unregisterService());
    // The script prints "disabled" and exits with 1, so the status has to come from the printed
    // word and not from the exit status.
    EXPECT_EQ(offline.status(), DaemonServiceStatus::notRegistered);

    SystemdDaemonService running("/opt/Drivlet.app", "x.plist",
                                 SystemdTools{systemctl, pkexec, [] { return true; }});
    try {
        running.unregisterService();
        ADD_FAILURE() << "a failed stop went unsaid";
    } catch (const Error& error) {
        // The message holds the exit status and the filtered reason; the "Removed" line that the
        // script also wrote to its error output must not appear.
        EXPECT_EQ(error.description(),
                  "The mount folder helper could not be unregistered (status 1: System has not "
                  "been booted with systemd as init system (PID 1). Can't operate.).");
    }
    std::ifstream lines(calls);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string recorded((std::istreambuf_iterator<char>(lines)),
                               std::istreambuf_iterator<char>());
    // The first removal goes without --now, the status query follows, and the second removal asks
    // for the stop. Nothing is retried after the failure.
    EXPECT_EQ(recorded,
              "disable x.socket x.service\nis-enabled x.socket\n"
              "disable --now x.socket x.service\n");
}

TEST(SystemCommandTest, CollectsOutputStatusAndEnforcesTheDeadline) {
    // The argument after the script text becomes the shell's $0 and has no effect. The expected
    // PATH is a fixed one, whatever this process has in its environment.
    auto result =
        runSystemCommand({"/bin/sh", "-c", "echo \"$PATH\"; echo oops >&2; exit 3", "ignored"}, 5);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.output, "/usr/bin:/bin:/usr/sbin:/sbin\n");
    EXPECT_EQ(result.errors, "oops\n");

    const auto start = std::chrono::steady_clock::now();
    // The background sleep inherits the shell's output pipes. If only the shell were killed, the
    // pipes would stay open and reading to their end would take the full 5 s, which the 3 s bound
    // below would catch.
    result = runSystemCommand({"/bin/sh", "-c", "sleep 5 & wait"}, 0.2);
    EXPECT_TRUE(result.timedOut);
    // A command ended at the deadline reports 128 plus the signal number, as shells do: 137 for
    // SIGKILL.
    EXPECT_EQ(result.status, 128 + 9);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    // A program that cannot be started is reported in the result, not thrown.
    EXPECT_FALSE(runSystemCommand({"/nonexistent/tool"}, 1).started);
}

}  // namespace
}  // namespace drivlet::platform
