/*
 * Runs splitWebAddress over a table of texts and compares the result field by field. Each row says
 * whether the text splits at all and, if so, which scheme, user, password, host, port and path
 * come out of it. The expected parts keep the spelling of the text: letter case, percent escapes
 * and the brackets of an IPv6 host stay.
 */
#include "base/web_address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace drivlet {
namespace {

using Part = std::optional<std::string>;

struct SplitCase {
    const char* text;
    bool parses;
    Part scheme, user, password, host, port;
    std::string path;
};

TEST(WebAddress, SplitsEachPartAsWritten) {
    const std::vector<SplitCase> cases = {
        {"HTTPS://Example.COM/Feed", true, "HTTPS", {}, {}, "Example.COM", {}, "/Feed"},
        {"https://u:p@h:8443/a?b#c", true, "https", "u", "p", "h", "8443", "/a?b#c"},
        {"https://:p@h/", true, "https", "", "p", "h", {}, "/"},
        {"https://a@b@h/", true, "https", "a@b", {}, "h", {}, "/"},
        {"https://[::1]:443/x", true, "https", {}, {}, "[::1]", "443", "/x"},
        {"https:///x", true, "https", {}, {}, "", {}, "/x"},
        {"https:x", true, "https", {}, {}, {}, {}, "x"},
        {"//h/x", true, {}, {}, {}, "h", {}, "/x"},
        {"/just/a/path", true, {}, {}, {}, {}, {}, "/just/a/path"},
        {"https://h/a%20b", true, "https", {}, {}, "h", {}, "/a%20b"},
        {"https://h/a b", false, {}, {}, {}, {}, {}, ""},
        {"https://h/\n", false, {}, {}, {}, {}, {}, ""},
        {"https://h/caf\xc3\xa9", false, {}, {}, {}, {}, {}, ""},
        {"https://h/%4", false, {}, {}, {}, {}, {}, ""},
        {"https://h:80a/", false, {}, {}, {}, {}, {}, ""},
        {"https://[::1/", false, {}, {}, {}, {}, {}, ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        const auto address = splitWebAddress(row.text);
        ASSERT_EQ(address.has_value(), row.parses);
        // A refused text has no parts to compare; reading them from the empty optional would be
        // undefined behaviour.
        if (!address) continue;
        EXPECT_EQ(address->scheme, row.scheme);
        EXPECT_EQ(address->user, row.user);
        EXPECT_EQ(address->password, row.password);
        EXPECT_EQ(address->host, row.host);
        EXPECT_EQ(address->port, row.port);
        EXPECT_EQ(address->path, row.path);
    }
}

}  // namespace
}  // namespace drivlet
