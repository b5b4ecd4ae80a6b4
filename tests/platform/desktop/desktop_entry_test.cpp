// Desktop entries as the desktop reads them: the main group's keys, and the arguments of an
// Exec line with the string escapes and the quoting rules of the entry format.

#include "platform/desktop/desktop_entry.hpp"

#include <gtest/gtest.h>

namespace drivlet::platform {
namespace {

// The input mixes what must be kept with what must be dropped: a comment, a translated name, a key
// given twice and a second group with its own Exec. The whole map is compared, so a key that leaks
// in fails the test as surely as one that is lost.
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
        {"Exec", "nautilus --new-window %U  "},  // blanks after a value are part of it
        {"NoDisplay", "true"},                   // the last of two
    };
    EXPECT_EQ(keys, expected);
    // A key before the first group header belongs to no group, and the result is an empty map
    // rather than a map with that key.
    EXPECT_TRUE(desktopEntryKeys("Exec=outside any group\n").empty());
}

// A file the launcher refuses has no keys at all; one it reads gives its values as written.
TEST(DesktopEntry, KeysAreReadAsTheLauncherReadsThem) {
    struct Case {
        const char* name;
        // A std::string rather than a char pointer, because one case carries a NUL byte in its
        // text. That case gives its length, 16 + 17 + 9 = 42 bytes for its three lines; without it
        // the text would end at "Exec=a" and the NUL would not be tested.
        std::string text;
        std::optional<std::string> type;  // none: the file is refused
    };
    const Case cases[] = {
        {"a blank after the value", "[Desktop Entry]\nType=Application \n", "Application "},
        {"a tab after the value", "[Desktop Entry]\nType=Application\t\n", "Application\t"},
        {"CR LF", "[Desktop Entry]\r\nType=Application\r\n", "Application"},
        {"a CR inside a line", "[Desktop Entry]\nType=Application\rX=y\n", "Application\rX=y"},
        {"blanks around the name", "[Desktop Entry] \n\t Type \t= Application\n", "Application"},
        {"a later main group adds to it",
         "[Desktop Entry]\nType=A\n[Other]\nType=B\n"
         "[Desktop Entry]\nType=Application\n",
         "Application"},
        {"another group first", "[Other]\nK=v\n[Desktop Entry]\nType=Application\n", std::nullopt},
        {"a line without =", "[Desktop Entry]\nType=Application\ngarbage\n", std::nullopt},
        {"a byte order mark", "\xef\xbb\xbf[Desktop Entry]\nType=Application\n", std::nullopt},
        {"an empty key", "[Desktop Entry]\nType=Application\n=x\n", std::nullopt},
        {"an open locale", "[Desktop Entry]\nType=Application\nName[de=x\n", std::nullopt},
        {"a stray bracket", "[Desktop Entry]\nType=Application\nName]=x\n", std::nullopt},
        {"text after the locale", "[Desktop Entry]\nType=Application\nName[de]x=y\n", std::nullopt},
        {"text after a group", "[Desktop Entry]x\nType=Application\n", std::nullopt},
        {"an empty group", "[Desktop Entry]\nType=Application\n[]\n", std::nullopt},
        {"a NUL byte", std::string("[Desktop Entry]\nType=Application\nExec=a\0b\n", 42),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto keys = desktopEntryKeys(c.text);
        const auto type = keys.find("Type");
        // A missing Type becomes nullopt, so one comparison serves both kinds of case: the exact
        // value, trailing blanks included, or no value for a refused file.
        EXPECT_EQ(type == keys.end() ? std::nullopt : std::optional(type->second), c.type);
        if (!c.type) {
            // Refusal covers the whole file. In most refused cases a good Type line stands before
            // the bad one, and it must not survive: "Type=Application" followed by "garbage" gives
            // an empty map, not a map with Type alone.
            EXPECT_TRUE(keys.empty());
        }
    }
}

// There are three outcomes, not two: {} stands for a text that is neither true nor false. Blanks
// and tabs after the word are ignored, but one before it is not, and case counts, so "True" and "
// true" both give nullopt.
TEST(DesktopEntry, TruthValuesAreTrueOneFalseAndZero) {
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"true", true}, {"1", true},   {"true \t", true}, {"false", false},
        {"0", false},   {"0 ", false}, {"True", {}},      {"yes", {}},
        {" true", {}},  {"truex", {}}, {"", {}},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(desktopEntryBoolean(text), value) << text;
}

TEST(DesktopEntry, ExecArgumentsFollowTheQuotingRules) {
    struct Case {
        std::string exec;
        // nullopt means the line is refused. An empty vector is a different result: the line is
        // accepted and holds no arguments, as for "".
        std::optional<std::vector<std::string>> arguments;
    };
    // Raw strings show the line as it stands in the file, so two rounds of unescaping remain to be
    // done. In env\sGDK_BACKEND=x11 the first round turns \s into a blank, and the split that
    // follows sees two arguments. Likewise \n and \t in the later case become separators. A # that
    // begins a word refuses the line, while one inside a word, as in c#d, is an ordinary
    // character.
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
        // Parts that touch make one argument, as the launcher joins them.
        {R"("prog"-)", std::vector<std::string>{"prog-"}},
        {R"("/usr/bin/a"b --x)", std::vector<std::string>{"/usr/bin/ab", "--x"}},
        {R"(a"b c"d)", std::vector<std::string>{"ab cd"}},
        {R"(prog -")", std::nullopt},
        // "%%" is a "%"; field codes stay as written, but never in the program.
        {"p%% --x=%%s %f --file=%u", std::vector<std::string>{"p%", "--x=%s", "%f", "--file=%u"}},
        {"n%f", std::nullopt},
        {R"("/opt/a%u" x)", std::nullopt},
        {"prog %x", std::nullopt},
        {"prog 100%", std::nullopt},
        // The launcher splits as a shell does.
        {"prog 'a b'", std::vector<std::string>{"prog", "a b"}},
        {R"(prog \\x)", std::vector<std::string>{"prog", "x"}},
        {"prog #x", std::nullopt},
        {"prog $HOME", std::vector<std::string>{"prog", "$HOME"}},
        {R"("a$b" '%%')", std::vector<std::string>{"a$b", "%"}},
        {R"("a`b" c#d)", std::vector<std::string>{"a`b", "c#d"}},
        {R"(prog\nx\ty)", std::vector<std::string>{"prog", "x", "y"}},
        {"prog \xff", std::nullopt},  // not UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        EXPECT_EQ(desktopExecArguments(c.exec), c.arguments);
    }
    EXPECT_EQ(desktopExecProgram("gedit %U"), "gedit");
    // The program is the first argument, so there is none when the line holds only blanks, and an
    // empty first argument, as in the next case, does not count as a program either.
    EXPECT_EQ(desktopExecProgram("   "), std::nullopt);
    EXPECT_EQ(desktopExecProgram("\"\" x"), std::nullopt);
    // The program comes back with its escapes resolved: the doubled percent sign is one character
    // here, as it is in the argument list.
    EXPECT_EQ(desktopExecProgram("%%"), "%");
}

}  // namespace
}  // namespace drivlet::platform
