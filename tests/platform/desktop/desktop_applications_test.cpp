// Installed desktop applications over scratch applications folders: which entry a program
// belongs to, what hides or disqualifies an entry, a folder that changes, a real child process
// of an entry's program, and a launch through the desktop's launcher.

#include "platform/desktop/desktop_applications.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/desktop/live_running_applications.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

extern char** environ;

namespace drivlet::platform {
namespace {

namespace fs = std::filesystem;
using drivlet::testing::ScopedEnvironment;
using drivlet::testing::TemporaryFolder;

class DesktopApplicationsTest : public ::testing::Test {
  protected:
    DesktopApplicationsTest() {
        fs::create_directories(bin);
        fs::create_directories(user);
        fs::create_directories(system / "vendor");
        // Copies of sleep: a process's executable is then the program itself.
        for (const char* name : {"Sleeper", "Shadowed", "Tried", "Wrapped", "Quiet", "Gone",
                                 "Linked", "Vendor", "Other"})
            fs::copy_file("/bin/sleep", bin / name);
        fs::create_symlink(bin / "Linked", bin / "linked-alias");
    }

    void entry(const fs::path& file, const std::string& keys) {
        std::ofstream(file) << "[Desktop Entry]\nName=Test\n" << keys;
    }

    const TemporaryFolder folder{"drivlet-desktop-apps"};
    const fs::path root = fs::canonical(folder.path());
    const fs::path bin = root / "bin";
    const fs::path user = root / "user/applications";
    const fs::path system = root / "system/applications";
};

TEST_F(DesktopApplicationsTest, AProgramBelongsToTheEntryThatNamesIt) {
    const ScopedEnvironment path("PATH", bin.string() + ":/usr/bin:/bin");
    entry(user / "sleeper.desktop",
          "Type=Application\nExec=\"" + (bin / "Sleeper").string() + "\" %U\n");
    // Hidden by the user's entry of the same identifier.
    entry(system / "sleeper.desktop",
          "Type=Application\nExec=" + (bin / "Shadowed").string() + "\n");
    // A bare name on the PATH, through TryExec; the Exec line hands a script to sh.
    entry(system / "tried.desktop", "Type=Application\nTryExec=Tried\nExec=sh -c 'Tried 5'\n");
    entry(system / "wrapped.desktop",
          "Type=Application\nExec=env GDK_BACKEND=x11 " + (bin / "Wrapped").string() + "\n");
    entry(system / "quiet.desktop",
          "Type=Application\nNoDisplay=true\nExec=" + (bin / "Quiet").string() + "\n");
    entry(system / "gone.desktop",
          "Type=Application\nHidden=true\nExec=" + (bin / "Gone").string() + "\n");
    entry(system / "link.desktop", "Type=Link\nExec=" + (bin / "Other").string() + "\n");
    entry(system / "linked.desktop",
          "Type=Application\nExec=" + (bin / "linked-alias").string() + " --new-window %F\n");
    entry(system / "vendor/tool.desktop",
          "Type=Application\nExec=" + (bin / "Vendor").string() + "\n");

    DesktopApplications applications({user.string(), system.string()});
    struct Case {
        const char* program;
        std::optional<fs::path> entry;
    };
    const Case cases[] = {
        {"Sleeper", user / "sleeper.desktop"},
        {"Shadowed", std::nullopt},
        {"Tried", system / "tried.desktop"},
        {"Wrapped", std::nullopt},
        {"Quiet", std::nullopt},
        {"Gone", std::nullopt},
        {"Other", std::nullopt},
        {"Linked", system / "linked.desktop"},  // named through a link to it
        {"Vendor", system / "vendor/tool.desktop"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(applications.entryForExecutable((bin / c.program).string()),
                  c.entry ? std::optional(c.entry->string()) : std::nullopt)
            << c.program;
    }
    EXPECT_EQ(applications.entryForExecutable("/bin/sh"), std::nullopt);
    EXPECT_EQ(applications.entryForExecutable("/usr/bin/env"), std::nullopt);

    // A user's entry named like the subfolder's (vendor-tool) hides it; noticed without a
    // new index, since its folder changed.
    entry(user / "vendor-tool.desktop",
          "Type=Application\nExec=" + (bin / "Other").string() + "\n");
    EXPECT_EQ(applications.entryForExecutable((bin / "Vendor").string()), std::nullopt);
    EXPECT_EQ(applications.entryForExecutable((bin / "Other").string()),
              (user / "vendor-tool.desktop").string());
}

// The program an entry claims is the one the launcher starts, or none: quoted and unquoted parts
// that touch make one program, "%%" is a "%", a line or a file the launcher refuses claims
// nothing, and values are compared as written.
TEST_F(DesktopApplicationsTest, AnEntryClaimsTheProgramTheLauncherStarts) {
    for (const char* name :
         {"Dashed", "Dashed-", "Jo", "Joined", "Open", "Coded", "Coded%f", "Percent%", "Percent%%",
          "Spaced", "HiddenOne", "Shy", "Present", "Late"})
        fs::copy_file("/bin/sleep", bin / name);
    const std::string b = bin.string() + "/";
    entry(system / "dashed.desktop", "Type=Application\nExec=\"" + b + "Dashed\"-\n");
    entry(system / "joined.desktop", "Type=Application\nExec=\"" + b + "Jo\"ined --x\n");
    entry(system / "open.desktop",
          "Type=Application\nTryExec=" + b + "Open\nExec=" + b + "Open -\"\n");
    entry(system / "absent.desktop",
          "Type=Application\nTryExec=" + b + "Present\nExec=" + b + "Missing\n");
    entry(system / "coded.desktop", "Type=Application\nExec=" + b + "Coded%f\n");
    entry(system / "percent.desktop", "Type=Application\nExec=" + b + "Percent%%\n");
    entry(system / "spaced.desktop", "Type=Application \nExec=" + b + "Spaced\n");
    entry(system / "hidden.desktop", "Type=Application\nHidden=1\nExec=" + b + "HiddenOne\n");
    entry(system / "shy.desktop", "Type=Application\nNoDisplay=true \nExec=" + b + "Shy\n");
    entry(system / "tried.desktop",
          "Type=Application\nTryExec=" + b + "Missing\nExec=" + b + "Present\n");
    std::ofstream(system / "late.desktop")
        << "[Other]\nKey=value\n[Desktop Entry]\nType=Application\nExec=" << b << "Late\n";

    DesktopApplications applications({system.string()});
    const std::pair<const char*, std::optional<const char*>> cases[] = {
        {"Dashed", std::nullopt},
        {"Dashed-", "dashed.desktop"},
        {"Jo", std::nullopt},
        {"Joined", "joined.desktop"},
        {"Open", std::nullopt},  // a quote left open: the launcher cannot split the line,
                                 // and refuses the entry whatever its TryExec
        {"Coded", std::nullopt},
        {"Coded%f", std::nullopt},  // a field code in the program
        {"Percent%", "percent.desktop"},
        {"Percent%%", std::nullopt},
        {"Spaced", std::nullopt},     // "Application " is no application
        {"HiddenOne", std::nullopt},  // "1" is true
        {"Shy", std::nullopt},        // blanks after a truth value do not count
        {"Present", std::nullopt},    // a TryExec or an Exec program is missing
        {"Late", std::nullopt},       // the main group is not the first
    };
    for (const auto& [program, file] : cases) {
        EXPECT_EQ(applications.entryForExecutable(b + program),
                  file ? std::optional((system / *file).string()) : std::nullopt)
            << program;
    }
}

TEST_F(DesktopApplicationsTest, AChildOfAnEntrysProgramBelongsToItsEntryUntilItEnds) {
    entry(user / "sleeper.desktop",
          "Type=Application\nExec=" + (bin / "Sleeper").string() + " %U\n");
    std::string program = (bin / "Sleeper").string();
    std::string seconds = "30";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    LiveRunningApplications live({user.string(), system.string()});
    std::optional<RunningApplication> found;
    // Until the child has exec'd, its executable is still this test program.
    for (int attempt = 0; attempt < 500; ++attempt) {
        found = live.lookup(child);
        if (found && found->bundleURL) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->bundleURL, (user / "sleeper.desktop").string());
    EXPECT_TRUE(found->launchDate.has_value());
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(live.lookup(child), std::nullopt);
}

TEST_F(DesktopApplicationsTest, LaunchingAnEntryStartsItsProgram) {
    // No session bus: the launcher then starts the program itself.
    const ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS",
                                "unix:path=" + (root / "no-bus").string());
    const fs::path mark = root / "launched";
    const fs::path script = bin / "reporter";
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" > '" << mark.string() << ".tmp' && mv '"
                          << mark.string() << ".tmp' '" << mark.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    entry(user / "reporter.desktop",
          "Type=Application\nExec=" + script.string() + " --from-menu %U\n");

    EXPECT_EQ(launchDesktopEntry((user / "reporter.desktop").string()), std::nullopt);
    for (int attempt = 0; attempt < 500 && !fs::exists(mark); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(mark));
    std::ifstream in(mark);
    std::string arguments;
    std::getline(in, arguments);
    EXPECT_EQ(arguments, "--from-menu") << "no file to open: the field code expands to nothing";

    EXPECT_NE(launchDesktopEntry((root / "missing.desktop").string()), std::nullopt);
    entry(user / "not-an-app.desktop", "Type=Link\nURL=https://example.invalid/\n");
    EXPECT_NE(launchDesktopEntry((user / "not-an-app.desktop").string()), std::nullopt);
}

}  // namespace
}  // namespace drivlet::platform
