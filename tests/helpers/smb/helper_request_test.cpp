/*
 * Checks which JSON documents checkHelperRequest accepts and which values it derives from them.
 * The table starts from two accepted documents, a registered and a guest one, and changes a copy
 * for each case, so a refusal can be traced to that change. The parameterized test compares the
 * verdict and checks that the password was blanked in the document, and the last test reads the
 * fields of accepted requests.
 */
#include "helpers/smb/helper_request.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace drivlet {
namespace {

using nlohmann::json;

// The base document with its seven required keys. The JSON library turns a list of pairs that each
// begin with a string into an object.
json registered() {
    return {{"version", 1},           {"host", "fileserver"}, {"share", "Media"},
            {"user", "alice"},        {"password", "secret"}, {"path", "/Volumes/Family"},
            {"label", "Family Media"}};
}

// User, password and flag change together, because a guest request with another user or a
// non-empty password is refused. The flag makes this an eight-key document.
json guest() {
    json request = registered();
    request["user"] = "guest";
    request["password"] = "";
    request["guest"] = true;
    return request;
}

struct RequestCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // A function rather than a value, so each document is built inside its own test.
    std::function<json()> request;
    bool accepted;
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the document by value, so the base is not touched. Assigning through the key replaces a
// member or adds one that was absent, as "extra" and "port" need.
json with(json request, const char* key, json value) {
    request[key] = std::move(value);
    return request;
}

json without(json request, const char* key) {
    request.erase(key);
    return request;
}

const RequestCase requestCases[] = {
    {"Registered", [] { return registered(); }, true},
    {"Guest", [] { return guest(); }, true},
    {"GuestInCapitals", [] { return with(guest(), "user", "GUEST"); }, true},
    {"OneKeyTooMany", [] { return with(registered(), "extra", 1); }, false},
    {"KeyMissing", [] { return without(registered(), "label"); }, false},
    {"UnknownKeyInPlaceOfLabel", [] { return with(without(registered(), "label"), "lable", "x"); },
     false},
    {"GuestFalse", [] { return with(registered(), "guest", false); }, false},
    {"GuestForAnotherUser", [] { return with(guest(), "user", "alice"); }, false},
    {"Version2", [] { return with(registered(), "version", 2); }, false},
    {"VersionOnePointZero", [] { return with(registered(), "version", 1.0); }, true},
    {"VersionAsText", [] { return with(registered(), "version", "1"); }, false},
    {"HostWithPercent", [] { return with(registered(), "host", "fe80::1%en0"); }, false},
    {"HostWithBlank", [] { return with(registered(), "host", "file server"); }, false},
    {"HostWithAt", [] { return with(registered(), "host", "bob@fileserver"); }, false},
    {"HostWithSlash", [] { return with(registered(), "host", "fileserver/x"); }, false},
    {"HostWithPort", [] { return with(registered(), "host", "fileserver:139"); }, false},
    {"HostWithNoBreakSpace", [] { return with(registered(), "host", "file\u00a0server"); }, false},
    {"BracketedIpv6Host", [] { return with(registered(), "host", "[fe80::1]"); }, true},
    {"HostOf254Bytes", [] { return with(registered(), "host", std::string(254, 'h')); }, false},
    {"PasswordOf16384Bytes", [] { return with(registered(), "password", std::string(16384, 'p')); },
     true},
    {"PasswordOf16385Bytes", [] { return with(registered(), "password", std::string(16385, 'p')); },
     false},
    {"PasswordWithNul", [] { return with(registered(), "password", std::string("a\0b", 3)); },
     false},
    {"EmptyPassword", [] { return with(registered(), "password", ""); }, false},
    {"PasswordAsNumber", [] { return with(registered(), "password", 1234); }, false},
    {"GuestWithPassword", [] { return with(guest(), "password", "x"); }, false},
    {"DomainAccount", [] { return with(registered(), "user", "DOMAIN\\name"); }, true},
    {"UserWithColon", [] { return with(registered(), "user", "a:b"); }, false},
    {"UserWithSlash", [] { return with(registered(), "user", "a/b"); }, false},
    {"ShareDotDot", [] { return with(registered(), "share", ".."); }, false},
    {"ShareWithBackslash", [] { return with(registered(), "share", "a\\b"); }, false},
    {"ShareWithControlCharacter",
     [] {
         // The literal is split because a hex escape takes every hex digit that follows: joined,
         // \x01 and the d of "dia" would become the single character 0x1D.
         return with(registered(), "share",
                     "Me\x01"
                     "dia");
     },
     false},
    {"LabelWithLeadingBlank", [] { return with(registered(), "label", " x"); }, false},
    {"LabelWithTrailingNewline", [] { return with(registered(), "label", "x\n"); }, false},
    {"LabelWithColon", [] { return with(registered(), "label", "a:b"); }, false},
    {"LabelWithFormatCharacter", [] { return with(registered(), "label", "a\u200Db"); }, false},
    {"LabelOf255Bytes", [] { return with(registered(), "label", std::string(255, 'l')); }, true},
    {"LabelOf256Bytes", [] { return with(registered(), "label", std::string(256, 'l')); }, false},
    {"EmptyPath", [] { return with(registered(), "path", ""); }, false},
    {"PathOf1024Bytes", [] { return with(registered(), "path", "/" + std::string(1023, 'p')); },
     false},
    {"FixturePortOnLoopback",
     [] { return with(with(registered(), "host", "127.0.0.1"), "port", 1445); }, true},
    {"FixturePortOnAnotherHost", [] { return with(registered(), "port", 1445); }, false},
    {"Port445OnLoopback", [] { return with(with(registered(), "host", "127.0.0.1"), "port", 445); },
     false},
    {"FixturePortAsText",
     [] { return with(with(registered(), "host", "127.0.0.1"), "port", "1445"); }, false},
};

class HelperRequestCheck : public ::testing::TestWithParam<RequestCase> {};

TEST_P(HelperRequestCheck, AcceptsOnlyTheStrictFormat) {
    // A mutable copy, because the check blanks the password in the document it is given.
    json document = GetParam().request();
    // Noted before the call, which changes the document. contains() goes first because indexing a
    // mutable document with a missing key would insert a null member.
    const bool hadPassword = document.contains("password") && document["password"].is_string();
    const std::optional<HelperRequest> request = checkHelperRequest(document);
    EXPECT_EQ(request.has_value(), GetParam().accepted);
    // Whatever the verdict, the document no longer holds the password.
    if (hadPassword) {
        EXPECT_EQ(document["password"], "");
    }
}

// The prefix gives names such as Requests/HelperRequestCheck.AcceptsOnlyTheStrictFormat/Guest,
// which keeps these apart from the plain test of the same suite name below.
INSTANTIATE_TEST_SUITE_P(Requests, HelperRequestCheck, ::testing::ValuesIn(requestCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HelperRequestCheck, DerivesGateAndUrlValues) {
    json ipv6 = with(registered(), "host", "[fe80::1]");
    const auto plain = checkHelperRequest(ipv6);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->host, "[fe80::1]");
    // The host keeps its brackets for the URL, while the gate gets the bare address.
    EXPECT_EQ(plain->gateHost(), "fe80::1");
    // The request holds its own copy of the password, still readable after the document's was
    // blanked.
    EXPECT_EQ(plain->password.reveal(), "secret");
    EXPECT_FALSE(plain->guest);
    EXPECT_FALSE(plain->fixture);
    // Without a port in the document the two accessors differ: -1 for the URL and 0 for the gate.
    // With the fixture port below, both give 1445.
    EXPECT_EQ(plain->urlPort(), -1);
    EXPECT_EQ(plain->gatePort(), 0);

    json fixture = with(with(guest(), "host", "127.0.0.1"), "port", 1445);
    const auto local = checkHelperRequest(fixture);
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->guest);
    EXPECT_TRUE(local->fixture);
    EXPECT_EQ(local->urlPort(), 1445);
    EXPECT_EQ(local->gatePort(), 1445);
}

}  // namespace
}  // namespace drivlet
