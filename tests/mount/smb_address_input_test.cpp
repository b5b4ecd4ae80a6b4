#include "mount/smb_address_input.hpp"

#include <gtest/gtest.h>

#include "library/pondrix_error.hpp"

namespace drivlet {
namespace {

TEST(SMBAddressInputTest, ServersAndShareNames) {
    struct Case {
        std::string input;
        ParsedSMBAddress expected;
    };
    const Case cases[] = {
        {"  nas.example\n", {"nas.example", std::nullopt}},
        {"nas.", {"nas", std::nullopt}},
        {"SMB://NAS/Media", {"NAS", "Media"}},
        {"smb://nas", {"nas", std::nullopt}},
        {"smb://nas/", {"nas", std::nullopt}},
        {"smb://nas./My%20Files", {"nas", "My Files"}},
        {"smb://[fe80::1]/data", {"[fe80::1]", "data"}},
        {"smb://n%61s/data", {"nas", "data"}},
        {"10.0.0.1", {"10.0.0.1", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(SMBAddressInput::parse(c.input), c.expected);
    }
}

TEST(SMBAddressInputTest, ErrorsInTheirOrder) {
    const std::string notAnAddress = "Enter an SMB address beginning with smb://.";
    const std::string password = "Remove the password from the URL and enter it in Password.";
    const std::string extras = "Enter a server URL without a username, port, query or fragment.";
    const std::string folder = "Enter one SMB share, without a folder path.";
    struct Case {
        std::string input;
        std::string message;
    };
    const Case cases[] = {
        {"smb://nas name/data", notAnAddress},
        {"smb://nas/%zz", notAnAddress},
        {"smb://ann:secret@nas/data", password},
        {"smb://:secret@nas", password},
        {"smb://ann@nas/data", extras},
        {"smb://nas:445/data", extras},
        {"smb://nas/data?x=1", extras},
        {"smb://nas/data#top", extras},
        {"smb:///data", extras},
        {"smb://nas/data/", folder},
        {"smb://nas/data/folder", folder},
        {"smb://nas//", folder},
        {"[fe80::1].", "Server contains an invalid IPv6 address or port."},
        {"nas:445", "Server contains an invalid IPv6 address or port."},
        {".nas", "Server contains invalid host characters."},
        {"nas..", "Server contains invalid host characters."},
        {"10.1", "Server contains an invalid IPv4 address."},
        {"", "Server must be a host name or IP address without a URL, port or credentials."},
        {"smb://nas/a:b%5Cc", "SMB share name must be one path component."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        try {
            SMBAddressInput::parse(c.input);
            ADD_FAILURE() << "accepted";
        } catch (const PondrixError& error) {
            EXPECT_EQ(error.description(), c.message);
        }
    }
}

TEST(SMBAddressInputTest, EqualityNeedsBothShareNamesAbsentOrEqual) {
    EXPECT_NE((ParsedSMBAddress{"nas", std::nullopt}), (ParsedSMBAddress{"nas", "data"}));
    EXPECT_NE((ParsedSMBAddress{"nas", "Data"}), (ParsedSMBAddress{"nas", "data"}));
    EXPECT_EQ((ParsedSMBAddress{"nas", "data"}), (ParsedSMBAddress{"nas", "data"}));
}

}  // namespace
}  // namespace drivlet
