#pragma once
// The set-up that the tests of the installed copy share: the private SMB server of with_smbd.sh,
// the session of the account that with_installed_copy.sh made (its keyring seeded when a seed
// program is given), this process the reaper of what the application leaves running (the
// volumes' FUSE servers outlive it), and, for a test on a display, a private X server there.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"
#include "support/private_smbd.hpp"

namespace drivlet::testing {

class InstalledCopyTest : public ::testing::Test {
  protected:
    // `keyringSeed`: the program that seeds the account's keyring, none when empty. `display`:
    // the X display (":47") given to what the account runs, none when empty.
    InstalledCopyTest(std::string keyringSeed, std::string display)
        : display(std::move(display)), keyringSeed_(std::move(keyringSeed)) {}

    void SetUp() override {
        DRIVLET_REQUIRE_PRIVATE_SMBD();
        std::vector<std::string> variables;
        if (!display.empty()) variables.push_back("DISPLAY=" + display);
        ASSERT_NO_FATAL_FAILURE(readInstalledCopySession(
            user, DRIVLET_SOURCE_DIR "/tests/platform/with_keyring.sh", keyringSeed_, variables));
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    // Whether the set-up above went through, so that a test's own set-up goes on.
    static bool isSetUp() { return !HasFatalFailure() && !IsSkipped(); }

    // Starts the X server of the display, which any local client may use, and waits until it
    // listens.
    void startDisplay() {
        server = spawnLogged(
            {"/usr/bin/Xvfb", display, "-nolisten", "tcp", "-screen", "0", "1280x900x24"}, xLog);
        ASSERT_GT(server, 0);
        const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
        ASSERT_TRUE(waitUntil(20, [&] { return std::filesystem::exists(socket); }))
            << readFile(xLog);
    }

    // Ends the X server; the application is to be stopped first.
    void TearDown() override {
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
            server = -1;
        }
    }

    const std::string display;
    const std::string xLog = "/tmp/drivlet-xvfb.log";
    std::unique_ptr<InstalledCopySession> user;
    pid_t server = -1;

  private:
    std::string keyringSeed_;
};

}  // namespace drivlet::testing
