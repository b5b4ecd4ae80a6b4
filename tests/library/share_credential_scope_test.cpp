#include "library/share_credential_scope.hpp"

#include <gtest/gtest.h>

namespace drivlet {
namespace {

Share share(const std::string& server, const std::string& user,
            ShareConnectAs mode = ShareConnectAs::registeredUser) {
    return Share(Uuid::random(), "Name", server, "data", user, "data", false, std::nullopt,
                 std::nullopt, mode);
}

TEST(ShareCredentialScopeTest, SameServerAccountAndMode) {
    struct Case {
        Share a;
        Share b;
        bool same;
    };
    Share differentOtherwise = share("nas", "ann");
    differentOtherwise.name = "Other";
    differentOtherwise.shareName = "other";
    differentOtherwise.mountFolderName = "x";
    differentOtherwise.mountAtPath = "/Users/ann/x";
    differentOtherwise.finderName = "X";
    differentOtherwise.autoReconnect = true;
    const Case cases[] = {
        {share("NAS.example.", "ann"), share("nas.example", "ANN"), true},
        {share("[FE80::1]", "ann"), share("fe80::1", "ann"), true},
        {share("nas", "DOMAIN\\Ann"), share("nas", "domain;ann"), true},
        {share("nas", "ann"), differentOtherwise, true},
        {share("nas", "ann"), share("nas2", "ann"), false},
        {share("nas", "ann"), share("nas", "bob"), false},
        {share("nas", "ann"), share("nas", "ann", ShareConnectAs::guest), false},
        {share("nas..", "ann"), share("nas", "ann"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.server + " / " + c.b.server + " / " + c.a.username + " / " + c.b.username);
        EXPECT_EQ(ShareCredentialScope::matches(c.a, c.b), c.same);
        EXPECT_EQ(ShareCredentialScope::matches(c.b, c.a), c.same);
    }
}

}  // namespace
}  // namespace drivlet
