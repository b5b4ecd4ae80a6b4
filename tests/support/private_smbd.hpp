#pragma once
// The private SMB server of tests/support/with_smbd.sh, as the live tests ask for it.

#include <gtest/gtest.h>

#include <cstdlib>

// In a fixture's SetUp: skips the test where with_smbd.sh could not run a private server (and
// says why), and fails it where the test was not started through with_smbd.sh at all.
#define DRIVLET_REQUIRE_PRIVATE_SMBD()                                        \
    do {                                                                      \
        if (const char* reason = std::getenv("DRIVLET_TEST_SMB_UNAVAILABLE"); \
            reason != nullptr && *reason != '\0')                             \
            GTEST_SKIP() << "No private SMB server: " << reason;              \
        const char* server = std::getenv("DRIVLET_TEST_SMBD_PID");            \
        ASSERT_TRUE(server != nullptr && *server != '\0')                     \
            << "run this test through tests/support/with_smbd.sh";            \
    } while (false)
