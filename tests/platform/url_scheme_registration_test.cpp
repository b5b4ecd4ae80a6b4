#include "platform/system/url_scheme_registration.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace drivlet::platform
