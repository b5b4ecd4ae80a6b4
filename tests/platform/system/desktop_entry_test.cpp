// Desktop entries as the desktop reads them: the main group's keys, and the arguments of an
// Exec line with the string escapes and the quoting rules of the entry format.

#include "platform/system/desktop_entry.hpp"

#include <gtest/gtest.h>

namespace drivlet::platform {
namespace {

TEST(DesktopEntry, KeysOfTheMainGroupOnly) {
    const auto keys = desktopEntryKeys(
        "# a comment\n"
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Files\n"
        "Name[de]=Dateien\n"
        "  Exec = nautilus --new-window %U  \n"
        "NoDisplay=false\n"
        "NoDisplay=true\n"
        "\n"
        "[Desktop Action new-window]\n"
        "Exec=nautilus --other\n");
    const std::map<std::string, std::string, std::less<>> expected = {
        {"Type", "Application"},
        {"Name", "Files"},
        {"Exec", "nautilus --new-window %U"},
        {"NoDisplay", "true"},  // the last of two
    };
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(desktopEntryKeys("Exec=outside any group\n").empty());
}

TEST(DesktopEntry, ExecArgumentsFollowTheQuotingRules) {
    struct Case {
        std::string exec;
        std::optional<std::vector<std::string>> arguments;
    };
    const Case cases[] = {
        {"gedit %U", std::vector<std::string>{"gedit", "%U"}},
        {"  /usr/bin/code   --unity-launch %F ",
         std::vector<std::string>{"/usr/bin/code", "--unity-launch", "%F"}},
        {R"("/opt/My App/run" --flag "two words")",
         std::vector<std::string>{"/opt/My App/run", "--flag", "two words"}},
        // String escapes first (\\\\ is one backslash), then the quoting escapes.
        {R"("/a\\\\b\\"c\\$d\\`e" x)", std::vector<std::string>{"/a\\b\"c$d`e", "x"}},
        {R"(env\sGDK_BACKEND=x11 app)", std::vector<std::string>{"env", "GDK_BACKEND=x11", "app"}},
        {"", std::vector<std::string>{}},
        {R"("/unterminated)", std::nullopt},
        {R"("/bad\\qescape")", std::nullopt},
        {R"(/trailing\)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        EXPECT_EQ(desktopExecArguments(c.exec), c.arguments);
    }
    EXPECT_EQ(desktopExecProgram("gedit %U"), "gedit");
    EXPECT_EQ(desktopExecProgram("   "), std::nullopt);
}

}  // namespace
}  // namespace drivlet::platform
