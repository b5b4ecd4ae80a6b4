// The SMB client's mount, in this test program's own process: the label gate (loaded ahead of a
// fake system mount) receives the client's mount call and passes it on to the fake.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fake_system_mount.h"
#include "helpers/smb/gate_test_support.hpp"
#include "helpers/smb/label_gate_library.hpp"
#include "platform/mounts/smbfs_mount_arguments.hpp"
#include "platform/network/smb_client.hpp"

namespace drivlet {
namespace {

using namespace platform;
namespace smbfs = platform::smbfs;

// Gives each test a loopback listener, a cleared fake mount and, through open(), a session with
// the gate armed for the same folder, share and account. Gate and fake keep their state in this
// process, so it has to be reset between mounts.
class SmbClientMount : public ::testing::Test {
  protected:
    void SetUp() override {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Allows the fixed port to be bound again while connections of an earlier test are still
        // winding down.
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Must match the port in the URL and in the gate's configuration in open(). Nothing
        // accepts: the kernel completes connections in the backlog.
        address.sin_port = htons(1445);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener_, 4), 0);
        fake_system_mount_reset();
    }
    void TearDown() override {
        // Still null when a test did not get as far as an open session.
        if (server_ != nullptr) SMBReleaseServer(server_);
        ::close(listener_);
    }

    // Opens a session for `user` and arms the gate for the fixture folder.
    void open(const std::string& user, const std::string& password, bool guest = false) {
        // The account goes in as it is, so callers must percent-encode it: "DOMAIN%5Cname" stands
        // for DOMAIN\name.
        const std::string address = "smb://" + user + ":" + password + "@127.0.0.1:1445/Media";
        ASSERT_EQ(SMBOpenServerEx(address.c_str(), &server_, kSMBOpenNoUserInteraction), 0u);
        // The gate is armed with the decoded account, not with the form used in the URL.
        const std::string expectedUser = guest ? "guest" : "DOMAIN\\name";
        ASSERT_EQ(label_gate_configure(folder_.path().c_str(), "127.0.0.1", "Media",
                                       expectedUser.c_str(), "Family Media", 1445, 1, guest),
                  1);
        // Starts the count at zero, so that it covers just the mounts the test makes itself.
        label_gate_reset_count();
    }

    // By default asks to mount at the folder itself; a test passes other options to see them
    // refused.
    std::uint32_t mount(const std::map<std::string, bool>& options = {
                            {kSMBMountAtMountDir, true}}) {
        return SMBMountShareExDict(server_, "Media", folder_.path().c_str(), options, 0, 0, 0);
    }

    testing::FixtureFolder folder_{"drivlet-client"};
    SMBHANDLE server_ = nullptr;
    int listener_ = -1;
};

TEST_F(SmbClientMount, DomainAccountIsWrittenWithASemicolon) {
    open("DOMAIN%5Cname", "secret");
    EXPECT_EQ(mount(), 0u);
    EXPECT_EQ(label_gate_reason(), 5u);
    ASSERT_EQ(fake_system_mount_calls(), 1);
    // The backslash between domain and name has become a semicolon in the mount source.
    EXPECT_STREQ(fake_system_mount_source(), "//DOMAIN;name@127.0.0.1:1445/Media");
    EXPECT_STREQ(fake_system_mount_type(), "smbfs");
    // Compared as a whole, so an additional flag fails the test as much as a missing one.
    EXPECT_EQ(fake_system_mount_flags(), static_cast<unsigned long>(MS_NOSUID | MS_NODEV));
    const unsigned char* block = fake_system_mount_block();
    EXPECT_EQ(smbfs::readUint32(block, smbfs::kVersionOffset), smbfs::kArgumentsVersion);
    EXPECT_EQ(smbfs::readText(block, smbfs::kServerOffset), "127.0.0.1");
    EXPECT_EQ(smbfs::readText(block, smbfs::kVolumeNameOffset), "Family Media");
}

TEST_F(SmbClientMount, SystemMountErrorsBecomeStatuses) {
    const struct {
        int error;
        std::uint32_t status;
    } cases[] = {{EACCES, kSMBStatusAccessDenied},
                 {EPERM, kSMBStatusAccessDenied},
                 {ENODEV, kSMBStatusNotSupported},
                 {EIO, kSMBStatusUnsuccessful}};
    open("DOMAIN%5Cname", "secret");
    for (const auto& c : cases) {
        // The rounds share one session; clearing the gate's count and the fake lets each be judged
        // as a first mount.
        label_gate_reset_count();
        fake_system_mount_reset();
        fake_system_mount_fail_with(c.error);
        errno = 0;
        EXPECT_EQ(mount(), c.status) << c.error;
        EXPECT_EQ(errno, c.error);
        // Reason 4 marks a mount that the gate passed on and the system refused; a successful one
        // gives 5.
        EXPECT_EQ(label_gate_reason(), 4u);
    }
}

TEST_F(SmbClientMount, MountsOnlyAtTheFolderItself) {
    open("guest", "", true);
    errno = 0;
    // Leaving the option out and setting it to false are refused alike. The third call has the
    // right option but a 1 among the trailing arguments, which gives a different status.
    EXPECT_EQ(mount({}), kSMBStatusNotSupported);
    EXPECT_EQ(mount({{kSMBMountAtMountDir, false}}), kSMBStatusNotSupported);
    EXPECT_EQ(SMBMountShareExDict(server_, "Media", folder_.path().c_str(),
                                  {{kSMBMountAtMountDir, true}}, 1, 0, 0),
              kSMBStatusInvalidParameter);
    // The client refused all three by itself, before any mount call reached the gate.
    EXPECT_EQ(label_gate_seen(), 0);

    EXPECT_EQ(mount(), 0u);
    // The empty password leaves its colon behind the account name.
    EXPECT_STREQ(fake_system_mount_source(), "//guest:@127.0.0.1:1445/Media");
}

}  // namespace
}  // namespace drivlet
