#include "platform/system/url_scheme_registration.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temporary_folder.hpp"

namespace drivlet::platform {
namespace {

TEST(URLSchemeRegistrationTest, ExecutablePathsAreQuotedThenEscaped) {
    const struct {
        const char* path;
        std::optional<std::string> exec;
    } cases[] = {
        {"/opt/Drivlet.app/Contents/MacOS/Drivlet", R"("/opt/Drivlet.app/Contents/MacOS/Drivlet")"},
        {"/home/a b/Drivlet", R"("/home/a b/Drivlet")"},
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
        std::error_code ignored;
        std::filesystem::remove_all(home.path(), ignored);
        return code;
    };
    EXPECT_EXIT(std::exit(registerAndLookUp()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace drivlet::platform
