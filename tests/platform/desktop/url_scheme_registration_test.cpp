#include "platform/desktop/url_scheme_registration.hpp"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temporary_folder.hpp"

namespace drivlet::platform {
namespace {

TEST(URLSchemeRegistrationTest, ExecutablePathsAreQuotedThenEscapedOnlyWhereTheRulesAskIt) {
    const struct {
        const char* path;
        std::optional<std::string> exec;
    } cases[] = {
        {"/Applications/Drivlet.app/Contents/MacOS/Drivlet",
         "/Applications/Drivlet.app/Contents/MacOS/Drivlet"},
        {"/tmp/build-1.2/x_y+z=w,v@u:t!s/Drivlet", "/tmp/build-1.2/x_y+z=w,v@u:t!s/Drivlet"},
        {"/home/ünï/Drivlet", "/home/ünï/Drivlet"},
        {"/home/a b/Drivlet", R"("/home/a b/Drivlet")"},
        {"/home/~a/Drivlet", R"("/home/~a/Drivlet")"},
        {"/x/a|b&c;d/D", R"("/x/a|b&c;d/D")"},
        {"/x/<a>(b)*c?d#/D", R"("/x/<a>(b)*c?d#/D")"},
        // Inside the quotes '"', '`', '$' and '\' take a backslash; then every backslash of the
        // value is doubled by the entry's string escaping.
        {R"(/x/say"hi"/D)", R"("/x/say\\"hi\\"/D")"},
        {"/x/`cmd`/D", R"("/x/\\`cmd\\`/D")"},
        {"/x/$HOME/D", R"("/x/\\$HOME/D")"},
        {R"(/x/back\slash/D)", R"("/x/back\\\\slash/D")"},
        {"/x/it's/D", R"("/x/it's/D")"},
        {"/x/100%/D", std::nullopt},
        {"/x/%u/D", std::nullopt},
        {"/x/line\nbreak/D", std::nullopt},
        {"/x/tab\t/D", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(desktopExecArgument(c.path), c.exec) << c.path;
}

TEST(URLSchemeRegistrationTest, TheEntryNamesTheSchemeAndPassesTheURL) {
    const URLSchemeRegistration registration{"local.pondrix.Pondrix.desktop", "Drivlet", "drivlet"};
    const auto text = desktopEntryText(registration, "/opt/D $/Drivlet");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Drivlet\n"
              "Exec=\"/opt/D \\\\$/Drivlet\" %u\n"
              "Terminal=false\n"
              "NoDisplay=true\n"
              "MimeType=x-scheme-handler/drivlet;\n");
    EXPECT_FALSE(desktopEntryText(registration, "/opt/50%/Drivlet"));
}

// A path that every mode of xdg-open reads as written goes into the entry itself; any other is
// started by the launcher, which the entry runs with /bin/sh by a path that needs no quoting.
TEST(URLSchemeRegistrationTest, PathsThatNeedQuotingAreStartedByTheLauncher) {
    const URLSchemeRegistration registration{"local.pondrix.Pondrix.desktop", "Drivlet", "drivlet"};
    const std::string launcher = "/home/a/.local/share/drivlet/url-handler";
    const auto entry = [&](const std::string& exec) {
        return "[Desktop Entry]\nType=Application\nName=Drivlet\nExec=" + exec +
               " %u\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/drivlet;\n";
    };
    const auto script = [](const std::string& quoted) {
        return "#!/bin/sh\n# Opens drivlet:// links for the desktop: starts Drivlet by a path that "
               "its desktop entry could not name. Written at each start.\nexec " +
               quoted + " \"$@\"\n";
    };
    const struct {
        std::string path;
        std::string launcherPath;
        std::optional<URLHandlerFiles> files;
    } cases[] = {
        {"/Applications/Drivlet.app/Contents/MacOS/Drivlet", launcher,
         URLHandlerFiles{entry("/Applications/Drivlet.app/Contents/MacOS/Drivlet"), std::nullopt}},
        {"/home/a/My Apps/Drivlet", launcher,
         URLHandlerFiles{entry("/bin/sh " + launcher), script("'/home/a/My Apps/Drivlet'")}},
        {"/x/it's \"here\"/D", launcher,
         URLHandlerFiles{entry("/bin/sh " + launcher), script("'/x/it'\\''s \"here\"/D'")}},
        {"/x/100%/D", launcher,
         URLHandlerFiles{entry("/bin/sh " + launcher), script("'/x/100%/D'")}},
        {"/x/line\nbreak/D", launcher,
         URLHandlerFiles{entry("/bin/sh " + launcher), script("'/x/line\nbreak/D'")}},
        // The launcher's own path is quoted where it must be, and refused where it cannot be.
        {"/x/a b/D", "/home/J Doe/url-handler",
         URLHandlerFiles{entry(R"(/bin/sh "/home/J Doe/url-handler")"), script("'/x/a b/D'")}},
        {"/x/a b/D", "/home/50%/url-handler", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto files = urlHandlerFiles(registration, c.path, c.launcherPath);
        ASSERT_EQ(files.has_value(), c.files.has_value()) << c.path;
        if (!files) continue;
        EXPECT_EQ(files->entry, c.files->entry) << c.path;
        EXPECT_EQ(files->launcher, c.files->launcher) << c.path;
    }
}

// The entry and the default-handler setting land in the session's own folders, where the desktop
// looks, and GLib then names the entry as the handler. Run in a child process, which makes its
// own folder (GLib reads its folders once per process): every check is made there and reported
// through its exit code.
TEST(URLSchemeRegistrationTest, TheDesktopFindsTheHandlerInTheSessionsHome) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto registerAndLookUp = [] {
        testing::TemporaryFolder home("url-scheme-home");
        const std::string executable = home / "Drivlet";
        std::ofstream(executable) << "#!/bin/sh\n";
        std::filesystem::permissions(executable, std::filesystem::perms::owner_all);
        ::setenv("HOME", home.path().c_str(), 1);
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "DBUS_SESSION_BUS_ADDRESS"})
            ::unsetenv(name);
        ::setenv("XDG_DATA_DIRS", (home / "no-system-data").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (home / "no-system-config").c_str(), 1);
        ::setenv("GIO_USE_VFS", "local", 1);
        const URLSchemeRegistration registration{"local.pondrix.Pondrix.desktop", "Drivlet",
                                                 "drivlet"};
        int code = registerURLScheme(registration, executable) ? 1 : 0;
        if (code == 0 &&
            !std::filesystem::exists(home.path() /
                                     ".local/share/applications/local.pondrix.Pondrix.desktop"))
            code = 2;
        if (code == 0 && !std::filesystem::exists(home.path() / ".config/mimeapps.list")) code = 3;
        if (code == 0) {
            GAppInfo* handler = g_app_info_get_default_for_type("x-scheme-handler/drivlet", FALSE);
            const char* id = handler ? g_app_info_get_id(handler) : nullptr;
            if (id == nullptr || std::string(id) != "local.pondrix.Pondrix.desktop") code = 4;
            if (handler) g_object_unref(handler);
        }
        return code;
    };
    // The child's folder lies in this one, and goes with it even where the child ends half-way.
    const testing::TemporaryFolderForChildren children("url-scheme");
    EXPECT_EXIT(std::exit(registerAndLookUp()), ::testing::ExitedWithCode(0), "");
}

// What other programs do with a drivlet:// link: hand it to xdg-open, in each of the modes
// Debian's xdg-utils picks by the desktop it finds (the parameter: XDG_CURRENT_DESKTOP, empty for
// none). The entry and its launcher (written as the application writes them, and made the default
// handler) start a program that records the arguments it was started with, wherever it lies.
// Modes whose desktop tool is not installed fall back as xdg-open itself does. Each mode is a
// test of its own: xdg-open is a shell script that runs a few dozen programs, so thirty of them
// in one test take minutes on a loaded machine, and a mode's three take what they need.
class XdgOpenTest : public ::testing::TestWithParam<const char*> {};

TEST_P(XdgOpenTest, StartsTheEntrysProgramWithTheURL) {
    const std::string desktop = GetParam();
    ASSERT_EQ(::access("/usr/bin/xdg-open", X_OK), 0) << "xdg-utils is missing: run scripts/setup";
    testing::TemporaryFolder root("url-scheme-xdg-open");
    const std::string home = root / "home";
    const std::string applications = home + "/.local/share/applications";
    std::filesystem::create_directories(applications);
    std::filesystem::create_directories(home + "/.config");
    std::ofstream(home + "/.config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/drivlet=local.pondrix.Pondrix.desktop\n";
    const std::string record = root / "arguments";
    const auto program = [&](const std::string& folder) {
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/Drivlet";
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record << ".new'\nmv '"
                            << record << ".new' '" << record << "'\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    };
    // The installed copy's kind of path, which needs no quoting, and build trees whose paths do.
    const std::vector<std::string> executables{
        program(root / "Drivlet.app/Contents/MacOS"),
        program(root / "My Apps/Drivlet.app/Contents/MacOS"),
        program(root / "it's \"50%\" $HOME\\/Drivlet.app/Contents/MacOS"),
    };
    const std::string launcher = home + "/.local/share/drivlet/url-handler";
    const std::string url = "drivlet://connect?share=Files";

    const auto open = [&](const std::string& executable) {
        const URLSchemeRegistration registration{"local.pondrix.Pondrix.desktop", "Drivlet",
                                                 "drivlet"};
        const auto files = urlHandlerFiles(registration, executable, launcher);
        if (!files) return std::string("no entry");
        std::ofstream(applications + "/local.pondrix.Pondrix.desktop") << files->entry;
        std::filesystem::remove(launcher);
        if (files->launcher) {
            std::filesystem::create_directories(home + "/.local/share/drivlet");
            std::ofstream(launcher) << *files->launcher;
        }
        std::filesystem::remove(record);
        std::vector<std::string> environment{"PATH=/usr/bin:/bin",
                                             "HOME=" + home,
                                             "XDG_DATA_HOME=" + home + "/.local/share",
                                             "XDG_CONFIG_HOME=" + home + "/.config",
                                             "XDG_DATA_DIRS=" + root / "no-system-data",
                                             "XDG_CONFIG_DIRS=" + root / "no-system-config",
                                             "DISPLAY=:99",
                                             "GIO_USE_VFS=local"};
        if (!desktop.empty()) environment.push_back("XDG_CURRENT_DESKTOP=" + desktop);
        std::vector<char*> envp;
        for (std::string& each : environment) envp.push_back(each.data());
        envp.push_back(nullptr);
        std::string command = "/usr/bin/xdg-open";
        std::string argument = url;
        char* argv[] = {command.data(), argument.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return std::string("xdg-open did not start");
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A desktop's launcher may start the program after xdg-open has returned. The wait
        // only gives up on a program that never starts, so it is far longer than a start takes
        // even on a loaded machine; an xdg-open that failed started nothing to wait for.
        const bool opened = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (opened && !std::filesystem::exists(record) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(record);
        return "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ": " +
               std::string(std::istreambuf_iterator<char>(in), {});
    };

    for (const std::string& executable : executables)
        EXPECT_EQ(open(executable), "exit 0: " + url + "\n") << executable;
}

// The generic mode (no desktop, or one without a launcher of its own) takes the Exec value's
// first word as the program; the others read it by the Desktop Entry rules through GLib.
INSTANTIATE_TEST_SUITE_P(EveryMode, XdgOpenTest,
                         ::testing::Values("", "GNOME", "GNOME-Flashback", "MATE", "XFCE",
                                           "X-Cinnamon", "LXDE", "LXQt", "ENLIGHTENMENT", "Deepin"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = *info.param ? info.param : "generic";
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace drivlet::platform
