/*
 * Checks that the live mount layer turns a request down in its return value alone, and that error
 * numbers are worded by a fixed numbering instead of the host kernel's.
 */
#include "platform/network/net_fs.hpp"

#include <gtest/gtest.h>

#include "platform/network/error_number_text.hpp"

namespace drivlet::platform {
namespace {

TEST(NetFS, LiveLayerDeclinesEveryRequestAsNotSupported) {
    LiveNetFS layer;
    // Starts out empty, so a request ID handed out despite the refusal would show.
    std::optional<NetFSRequestID> requestID;
    bool called = false;
    const std::int32_t result = layer.mountURLAsync(
        "smb://fileserver/Media", std::string("/Volumes/Media"), std::string("alice"),
        SecretString("pw"), {}, {}, requestID, {},
        [&](std::int32_t, std::optional<NetFSRequestID>, json::Json) { called = true; });
    EXPECT_EQ(result, netFSOperationNotSupported);
    EXPECT_FALSE(requestID.has_value());
    // Looked at right after the return: a completion run inside the call would have set it.
    EXPECT_FALSE(called);
}

// 106 has a text and 107 does not, which pins the fallback just past a known number; -3 shows that
// the fallback keeps the sign.
TEST(NetFS, ErrorNumbersReadInTheLayersNumbering) {
    // The numbers mean other things to this kernel (60 is ETIME here, 80 ELIBBAD).
    const std::vector<std::pair<std::int32_t, std::string>> cases = {
        {1, "Operation not permitted"},
        {2, "No such file or directory"},
        {13, "Permission denied"},
        {45, "Operation not supported"},
        {50, "Network is down"},
        {51, "Network is unreachable"},
        {60, "Operation timed out"},
        {61, "Connection refused"},
        {64, "Host is down"},
        {65, "No route to host"},
        {80, "Authentication error"},
        {89, "Operation canceled"},
        {106, "Interface output queue is full"},
        {107, "Unknown error: 107"},
        {-3, "Unknown error: -3"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(errorNumberText(code), text) << code;
}

}  // namespace
}  // namespace drivlet::platform
