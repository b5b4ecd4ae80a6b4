/*
 * Checks when two shares fall under the same credentials: server, account and connection mode
 * decide, and the other fields changed here do not. The pairs are compared in both orders, so the
 * answer has to be symmetric.
 */
#include "library/share_credential_scope.hpp"

#include <gtest/gtest.h>

namespace drivlet {
namespace {

Share scopedShare(const std::string& server, const std::string& user,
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
    // scopedShare draws a new identifier on each call, so this share differs from its partner in
    // id as well as in the fields set below, and must still match.
    Share differentOtherwise = scopedShare("nas", "ann");
    differentOtherwise.name = "Other";
    differentOtherwise.shareName = "other";
    differentOtherwise.mountFolderName = "x";
    differentOtherwise.mountAtPath = "/Users/ann/x";
    differentOtherwise.finderName = "X";
    differentOtherwise.autoReconnect = true;
    // Spelling is forgiven only so far: case, brackets and one trailing dot are ignored, so
    // "NAS.example." equals "nas.example", but "nas.." still differs from "nas".
    const Case cases[] = {
        {scopedShare("NAS.example.", "ann"), scopedShare("nas.example", "ANN"), true},
        {scopedShare("[FE80::1]", "ann"), scopedShare("fe80::1", "ann"), true},
        {scopedShare("nas", "DOMAIN\\Ann"), scopedShare("nas", "domain;ann"), true},
        {scopedShare("nas", "ann"), differentOtherwise, true},
        {scopedShare("nas", "ann"), scopedShare("nas2", "ann"), false},
        {scopedShare("nas", "ann"), scopedShare("nas", "bob"), false},
        {scopedShare("nas", "ann"), scopedShare("nas", "ann", ShareConnectAs::guest), false},
        {scopedShare("nas..", "ann"), scopedShare("nas", "ann"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.server + " / " + c.b.server + " / " + c.a.username + " / " + c.b.username);
        EXPECT_EQ(ShareCredentialScope::matches(c.a, c.b), c.same);
        EXPECT_EQ(ShareCredentialScope::matches(c.b, c.a), c.same);
    }
}

}  // namespace
}  // namespace drivlet
