#include "mount/routes/smb_mount_route.hpp"

#include <gtest/gtest.h>

#include "library/pondrix_error.hpp"

namespace drivlet {
namespace {

Share mountRouteShare(std::string username = "alice",
                      ShareConnectAs mode = ShareConnectAs::registeredUser,
                      std::optional<std::string> finderName = std::nullopt) {
    return Share(Uuid::random(), "Media", "nas", "Media", std::move(username), "Media", false,
                 std::nullopt, std::move(finderName), mode);
}

TEST(SMBMountRouteTest, PasswordsOverNineHundredBytesOrWithControlCharactersTakeTheNativeRoute) {
    const std::string twoByte = "\xC3\xA9";  // é: two UTF-8 bytes, one character
    std::string nineHundredInPairs;
    for (int i = 0; i < 450; ++i) nineHundredInPairs += twoByte;
    struct Case {
        const char* what;
        std::optional<std::string> password;
        std::optional<std::string> finderName;
        SMBMountRoute route;
    } const cases[] = {
        {"900 bytes", std::string(900, 'a'), {}, SMBMountRoute::mountTool},
        {"901 bytes", std::string(901, 'a'), {}, SMBMountRoute::native},
        {"900 bytes in two-byte characters", nineHundredInPairs, {}, SMBMountRoute::mountTool},
        {"901 bytes in two-byte characters", nineHundredInPairs + "a", {}, SMBMountRoute::native},
        {"tab", "pass\tword", {}, SMBMountRoute::native},
        {"line feed", "password\n", {}, SMBMountRoute::native},
        {"format character (zero-width space)", "pass\xE2\x80\x8Bword", {}, SMBMountRoute::native},
        {"empty", "", {}, SMBMountRoute::mountTool},
        {"no password (guest)", std::nullopt, {}, SMBMountRoute::mountTool},
        {"Volume name with a short password", "secret", "Films", SMBMountRoute::finderName},
        {"Volume name with a long password", std::string(901, 'a'), "Films",
         SMBMountRoute::finderName},
        {"Volume name as guest", std::nullopt, "Films", SMBMountRoute::finderName},
    };
    for (const Case& c : cases) {
        std::optional<SecretString> password;
        if (c.password) password = SecretString(*c.password);
        EXPECT_EQ(
            chooseMountRoute(mountRouteShare("alice", ShareConnectAs::registeredUser, c.finderName),
                             password),
            c.route)
            << c.what;
    }
}

TEST(SMBMountRouteTest, ToolArgumentsCarryTheAccountButNeverThePassword) {
    EXPECT_EQ(mountToolArguments(mountRouteShare(), "/Volumes/Media"),
              (std::vector<std::string>{"//alice@nas/Media", "/Volumes/Media"}));
    EXPECT_EQ(mountToolArguments(mountRouteShare("CORP\\bob smith"), "/mnt/x"),
              (std::vector<std::string>{"//CORP%5Cbob%20smith@nas/Media", "/mnt/x"}));
    EXPECT_EQ(mountToolArguments(mountRouteShare("alice", ShareConnectAs::guest), "/Volumes/Media"),
              (std::vector<std::string>{"-N", "//guest:@nas/Media", "/Volumes/Media"}));

    EXPECT_EQ(shareListingArguments(mountRouteShare()),
              (std::vector<std::string>{"view", "-f", "//alice@nas"}));
    EXPECT_EQ(shareListingArguments(mountRouteShare("alice", ShareConnectAs::guest)),
              (std::vector<std::string>{"view", "-g", "-N", "//guest@nas"}));

    Share bad = mountRouteShare();
    bad.server = "nas/other";
    EXPECT_THROW(mountToolArguments(bad, "/Volumes/Media"), PondrixError);
    EXPECT_THROW(shareListingArguments(bad), PondrixError);
}

TEST(SMBMountRouteTest, ListingRowsNameTheShareIgnoringCase) {
    const std::string listing =
        "Share                                           Type    Comments\r\n"
        "-------------------------------\r\n"
        "IPC$                                            IPC     IPC Service\r\n"
        "photos                                          Disk    family pictures\r\n"
        "Old Stuff                                       Disk    \r\n"
        "Printer1                                        Printer \r\n"
        "Backup Disk                                     Disk    nightly\r\n"
        "\r\n"
        "5 shares listed\r\n";
    struct Case {
        const char* name;
        bool listed;
    } const cases[] = {
        {"Photos", true}, {"PHOTOS", true},      {"Old Stuff", true}, {"printer1", true},
        {"ipc$", true},   {"backup disk", true}, {"Backup", false},   {"Media", false},
        {"photo", false}, {"Old", false},
    };
    for (const Case& c : cases) EXPECT_EQ(listingShowsShare(listing, c.name), c.listed) << c.name;
    EXPECT_FALSE(listingShowsShare("", "photos"));

    // A listing whose columns are in doubt names nothing, not even a row that reads well.
    std::string refused = listing;
    refused.replace(refused.find("5 shares"), 1, "6");
    EXPECT_FALSE(listingShowsShare(refused, "photos"));
    EXPECT_FALSE(listingShowsShare("photos  Disk\n", "photos"));
}

TEST(SMBMountRouteTest, OnlyWellFormedSMBAddressesParse) {
    EXPECT_TRUE(parsesAsSMBURL("smb://nas/Media"));
    EXPECT_TRUE(parsesAsSMBURL("smb://[fe80::1%25en0]/My%20Files"));
    EXPECT_FALSE(parsesAsSMBURL("smb:///Media"));
    EXPECT_FALSE(parsesAsSMBURL("smb://nas/My Files"));
    EXPECT_FALSE(parsesAsSMBURL("smb://nas/100%"));
    EXPECT_FALSE(parsesAsSMBURL("http://nas/Media"));
}

}  // namespace
}  // namespace drivlet
