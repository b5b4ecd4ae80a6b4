// The label gate as the helper loads it: libDrivletSMBLabel ahead of a fake system mount and the
// C library. Every mount call below reaches the gate; the gate passes an accepted one to the fake.

#include "helpers/smb/label_gate_library.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_system_mount.h"
#include "helpers/smb/gate_test_support.hpp"
#include "platform/mounts/smbfs_mount_arguments.hpp"

namespace drivlet {
namespace {

namespace smbfs = platform::smbfs;
using testing::FixtureFolder;

static_assert(FAKE_SYSTEM_MOUNT_BLOCK_SIZE == smbfs::kArgumentsSize);

// One expected mount and one call against it; by default the call is exactly the expected one.
struct GateCall {
    std::string host = "127.0.0.1";
    std::string share = "Media";
    std::string user = "alice";
    std::string label = "Family Media";
    std::int32_t port = 1445;
    std::int32_t guest = 0;

    std::string source = "//alice@127.0.0.1:1445/Media";
    std::string blockSource = "//alice@127.0.0.1:1445/Media";  // what the block says
    std::string type = "smbfs";
    std::string target;  // none: the armed folder
    unsigned long flags = MS_NOSUID | MS_NODEV;
    std::vector<unsigned char> block = std::vector<unsigned char>(smbfs::kArgumentsSize, 0);
    bool nullBlock = false;
    int systemError = 0;  // the fake fails with it

    GateCall() {
        smbfs::writeUint32(block.data(), smbfs::kVersionOffset, smbfs::kArgumentsVersion);
        smbfs::writeInt32(block.data(), smbfs::kSessionOffset, 3);
        smbfs::writeUint32(block.data(), smbfs::kTimeoutOffset, 30);
        smbfs::writeText(block.data(), smbfs::kServerOffset, "127.0.0.1");
        smbfs::writeText(block.data(), smbfs::kVolumeNameOffset, "Media");
    }
};

struct Outcome {
    int result;
    int error;
};

// Arms the gate for `folder`, resets the count and makes the call.
Outcome armAndCall(GateCall& call, const std::string& folder) {
    fake_system_mount_reset();
    fake_system_mount_fail_with(call.systemError);
    EXPECT_EQ(label_gate_configure(folder.c_str(), call.host.c_str(), call.share.c_str(),
                                   call.user.c_str(), call.label.c_str(), call.port, 1, call.guest),
              1);
    label_gate_reset_count();
    smbfs::writeText(call.block.data(), smbfs::kSourceOffset, call.blockSource);
    const std::string target = call.target.empty() ? folder : call.target;
    errno = 0;
    const int result = ::mount(call.source.c_str(), target.c_str(), call.type.c_str(), call.flags,
                               call.nullBlock ? nullptr : call.block.data());
    return {result, errno};
}

struct GateCase {
    const char* name;
    std::function<void(GateCall&, const FixtureFolder&)> change;
    std::uint32_t verdict;
    int error;  // errno of the call and of the gate
};

void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.name;
}

void sourceBoth(GateCall& c, const std::string& source) {
    c.source = source;
    c.blockSource = source;
}

const GateCase gateCases[] = {
    {"ExpectedMountPasses", [](GateCall&, const FixtureFolder&) {}, 5, 0},
    {"OtherFileSystemType", [](GateCall& c, const FixtureFolder&) { c.type = "nfs"; }, 1, EPERM},
    {"OtherFolder", [](GateCall& c, const FixtureFolder& f) { c.target = f.path() + "x"; }, 1,
     EPERM},
    {"NoArgumentBlock", [](GateCall& c, const FixtureFolder&) { c.nullBlock = true; }, 1, EPERM},
    {"Remount", [](GateCall& c, const FixtureFolder&) { c.flags |= MS_REMOUNT; }, 1, EPERM},
    {"Bind", [](GateCall& c, const FixtureFolder&) { c.flags |= MS_BIND; }, 1, EPERM},
    {"Move", [](GateCall& c, const FixtureFolder&) { c.flags |= MS_MOVE; }, 1, EPERM},
    {"MakeShared", [](GateCall& c, const FixtureFolder&) { c.flags |= MS_SHARED; }, 1, EPERM},
    {"ArgumentsOfVersion169",
     [](GateCall& c, const FixtureFolder&) {
         smbfs::writeUint32(c.block.data(), smbfs::kVersionOffset, 169);
     },
     2, ENOTSUP},
    {"NegativeSession",
     [](GateCall& c, const FixtureFolder&) {
         smbfs::writeInt32(c.block.data(), smbfs::kSessionOffset, -1);
     },
     3, EPERM},
    {"ReservedWordSet",
     [](GateCall& c, const FixtureFolder&) {
         smbfs::writeUint32(c.block.data(), smbfs::kReservedOffset, 1);
     },
     3, EPERM},
    {"TimeoutZero",
     [](GateCall& c, const FixtureFolder&) {
         smbfs::writeUint32(c.block.data(), smbfs::kTimeoutOffset, 0);
     },
     3, EPERM},
    {"TimeoutTooLong",
     [](GateCall& c, const FixtureFolder&) {
         smbfs::writeUint32(c.block.data(), smbfs::kTimeoutOffset, 1281);
     },
     3, EPERM},
    {"ForbiddenOption",
     [](GateCall& c, const FixtureFolder&) { c.block[smbfs::kOptionsOffset] |= 0x10; }, 3, EPERM},
    {"UnterminatedServerField",
     [](GateCall& c, const FixtureFolder&) {
         std::memset(c.block.data() + smbfs::kServerOffset, 'a', smbfs::kTextFieldSize);
     },
     3, EPERM},
    {"VolumeNameOfAnotherShare",
     [](GateCall& c, const FixtureFolder&) {
         smbfs::writeText(c.block.data(), smbfs::kVolumeNameOffset, "Music");
     },
     3, EPERM},
    {"VolumeNameInOtherCase",
     [](GateCall& c, const FixtureFolder&) {
         smbfs::writeText(c.block.data(), smbfs::kVolumeNameOffset, "MEDIA");
     },
     5, 0},
    {"SourceWithPassword",
     [](GateCall& c, const FixtureFolder&) {
         sourceBoth(c, "//alice:secret@127.0.0.1:1445/Media");
     },
     3, EPERM},
    {"SourceWithEmptyPasswordForRegisteredUser",
     [](GateCall& c, const FixtureFolder&) { sourceBoth(c, "//alice:@127.0.0.1:1445/Media"); }, 3,
     EPERM},
    {"SourceOfAnotherHost",
     [](GateCall& c, const FixtureFolder&) { sourceBoth(c, "//alice@127.0.0.2:1445/Media"); }, 3,
     EPERM},
    {"SourceOfAnotherShare",
     [](GateCall& c, const FixtureFolder&) { sourceBoth(c, "//alice@127.0.0.1:1445/Music"); }, 3,
     EPERM},
    {"SourceOfAnotherUser",
     [](GateCall& c, const FixtureFolder&) { sourceBoth(c, "//bob@127.0.0.1:1445/Media"); }, 3,
     EPERM},
    {"SourceWithoutUser",
     [](GateCall& c, const FixtureFolder&) { sourceBoth(c, "//127.0.0.1:1445/Media"); }, 3, EPERM},
    {"SourceWithoutPort",
     [](GateCall& c, const FixtureFolder&) { sourceBoth(c, "//alice@127.0.0.1/Media"); }, 3, EPERM},
    {"SourceOfAnotherPort",
     [](GateCall& c, const FixtureFolder&) { sourceBoth(c, "//alice@127.0.0.1:445/Media"); }, 3,
     EPERM},
    {"SourceWithoutSlashes",
     [](GateCall& c, const FixtureFolder&) { sourceBoth(c, "alice@127.0.0.1:1445/Media"); }, 3,
     EPERM},
    {"CallSourceUnlikeBlock",
     [](GateCall& c, const FixtureFolder&) { c.source = "//alice@127.0.0.1:1445/Other"; }, 3,
     EPERM},
    {"CallSourceDifferentOnlyInCase",
     [](GateCall& c, const FixtureFolder&) { c.source = "//ALICE@127.0.0.1:1445/Media"; }, 3,
     EPERM},
    {"PercentEncodedShareAndUserInOtherCase",
     [](GateCall& c, const FixtureFolder&) {
         c.share = "Fam Média";
         smbfs::writeText(c.block.data(), smbfs::kVolumeNameOffset, "fam média");
         sourceBoth(c, "//ALICE@127.0.0.1:1445/Fam%20M%C3%A9dia");
     },
     5, 0},
    {"DomainAccountWrittenWithSemicolon",
     [](GateCall& c, const FixtureFolder&) {
         c.user = "DOMAIN\\name";
         sourceBoth(c, "//DOMAIN;name@127.0.0.1:1445/Media");
     },
     5, 0},
    {"BracketedIpv6Source",
     [](GateCall& c, const FixtureFolder&) {
         c.host = "fe80::1";
         c.port = 0;
         sourceBoth(c, "//alice@[fe80::1]/Media");
     },
     5, 0},
    {"GuestWithEmptyPassword",
     [](GateCall& c, const FixtureFolder&) {
         c.user = "guest";
         c.guest = 1;
         sourceBoth(c, "//guest:@127.0.0.1:1445/Media");
     },
     5, 0},
    {"GuestWithPassword",
     [](GateCall& c, const FixtureFolder&) {
         c.user = "guest";
         c.guest = 1;
         sourceBoth(c, "//guest:x@127.0.0.1:1445/Media");
     },
     3, EPERM},
    {"FolderFilledBeforeMount",
     [](GateCall&, const FixtureFolder& f) { ASSERT_EQ(::mkdir((f / "late").c_str(), 0700), 0); },
     1, EPERM},
    {"SystemMountFails", [](GateCall& c, const FixtureFolder&) { c.systemError = EACCES; }, 4,
     EACCES},
};

class LabelGateLibrary : public ::testing::TestWithParam<GateCase> {};

TEST_P(LabelGateLibrary, JudgesOneMountCall) {
    const GateCase& c = GetParam();
    FixtureFolder folder;
    GateCall call;
    c.change(call, folder);
    const Outcome outcome = armAndCall(call, folder.path());

    const bool passedOn = c.verdict == 4 || c.verdict == 5;
    EXPECT_EQ(outcome.result, c.verdict == 5 ? 0 : -1);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(label_gate_reason(), c.verdict);
    EXPECT_EQ(label_gate_errno(), c.error);
    EXPECT_EQ(label_gate_seen(), 1);
    EXPECT_EQ(label_gate_accepted(), passedOn ? 1 : 0);
    ASSERT_EQ(fake_system_mount_calls(), passedOn ? 1 : 0);
    if (!passedOn) return;

    // The system saw the call unchanged except for the label in the volume-name field.
    EXPECT_STREQ(fake_system_mount_source(), call.source.c_str());
    EXPECT_EQ(fake_system_mount_target(), folder.path());
    EXPECT_STREQ(fake_system_mount_type(), "smbfs");
    EXPECT_EQ(fake_system_mount_flags(), call.flags);
    const unsigned char* seenBlock = fake_system_mount_block();
    EXPECT_EQ(smbfs::readText(seenBlock, smbfs::kVolumeNameOffset), call.label);
    std::vector<unsigned char> expected = call.block;
    smbfs::writeText(expected.data(), smbfs::kVolumeNameOffset, call.label);
    EXPECT_EQ(std::memcmp(seenBlock, expected.data(), expected.size()), 0);
    // The caller's own block carries the label too.
    EXPECT_EQ(smbfs::readText(call.block.data(), smbfs::kVolumeNameOffset), call.label);
}

INSTANTIATE_TEST_SUITE_P(Calls, LabelGateLibrary, ::testing::ValuesIn(gateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LabelGateSequence, ProbeFirstThenOnlyTheFirstCallSinceResetDecides) {
    FixtureFolder folder;
    GateCall call;
    fake_system_mount_reset();
    ASSERT_EQ(label_gate_configure(folder.path().c_str(), "127.0.0.1", "Media", "alice",
                                   "Family Media", 1445, 1, 0),
              1);

    // The helper's probe never reaches the system.
    errno = 0;
    EXPECT_EQ(::mount(nullptr, "/private/tmp/drivlet-probe-no-directory", "drivlet-probe-invalid",
                      0, nullptr),
              -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(label_gate_seen(), 1);
    EXPECT_EQ(label_gate_reason(), 1u);

    // A second call after the probe is refused even though it is the expected one.
    smbfs::writeText(call.block.data(), smbfs::kSourceOffset, call.blockSource);
    EXPECT_EQ(::mount(call.source.c_str(), folder.path().c_str(), "smbfs", 0, call.block.data()),
              -1);
    EXPECT_EQ(label_gate_seen(), 2);
    EXPECT_EQ(label_gate_reason(), 1u);

    // After a reset a wrong block decides, and the correct call after it is no longer first.
    label_gate_reset_count();
    EXPECT_EQ(label_gate_seen(), 0);
    EXPECT_EQ(label_gate_reason(), 0u);
    std::vector<unsigned char> old = call.block;
    smbfs::writeUint32(old.data(), smbfs::kVersionOffset, 169);
    EXPECT_EQ(::mount(call.source.c_str(), folder.path().c_str(), "smbfs", 0, old.data()), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(label_gate_reason(), 2u);
    EXPECT_EQ(::mount(call.source.c_str(), folder.path().c_str(), "smbfs", 0, call.block.data()),
              -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(label_gate_reason(), 1u);
    EXPECT_EQ(label_gate_errno(), EPERM);
    EXPECT_EQ(label_gate_accepted(), 0);
    EXPECT_EQ(fake_system_mount_calls(), 0);
}

TEST(LabelGateSequence, RefusedConfigurationLeavesTheGateDisarmed) {
    FixtureFolder folder;
    GateCall call;
    fake_system_mount_reset();
    ASSERT_EQ(label_gate_configure(folder.path().c_str(), "127.0.0.1", "Media", "alice", "Family",
                                   445, 1, 0),
              0);
    label_gate_reset_count();
    smbfs::writeText(call.block.data(), smbfs::kSourceOffset, "//alice@127.0.0.1:445/Media");
    EXPECT_EQ(::mount("//alice@127.0.0.1:445/Media", folder.path().c_str(), "smbfs", 0,
                      call.block.data()),
              -1);
    EXPECT_EQ(label_gate_reason(), 1u);
    EXPECT_EQ(fake_system_mount_calls(), 0);
}

TEST(LabelGateSequence, LibraryLinkedAgainstTheCLibraryAloneReachesTheGate) {
    fake_system_mount_reset();
    label_gate_reset_count();
    errno = 0;
    EXPECT_EQ(libc_only_mount("none", "/private/tmp/drivlet-probe-no-directory",
                              "drivlet-probe-invalid", 0, nullptr),
              -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(label_gate_seen(), 1);
    EXPECT_EQ(fake_system_mount_calls(), 0);
}

TEST(LabelGateConfigure, ArmsOnlyForAcceptableExpectations) {
    const std::string label255(255, 'l');
    const std::string label256(256, 'l');
    const std::string path1023 = "/" + std::string(1022, 'p');
    const std::string path1024 = "/" + std::string(1023, 'p');
    struct Row {
        const char* name;
        const char* target;
        const char* host;
        const char* user;
        const char* label;
        std::int32_t port;
        std::int32_t guest;
        int expected;
    };
    const Row rows[] = {
        {"plain", "/Volumes/Media", "server", "alice", "Media", 0, 0, 1},
        {"fixture port", "/tmp/x", "127.0.0.1", "alice", "Media", 1445, 0, 1},
        {"port 445", "/Volumes/Media", "server", "alice", "Media", 445, 0, 0},
        {"label of 255 bytes", "/Volumes/Media", "server", "alice", label255.c_str(), 0, 0, 1},
        {"label of 256 bytes", "/Volumes/Media", "server", "alice", label256.c_str(), 0, 0, 0},
        {"folder of 1023 bytes", path1023.c_str(), "server", "alice", "Media", 0, 0, 1},
        {"folder of 1024 bytes", path1024.c_str(), "server", "alice", "Media", 0, 0, 0},
        {"guest named Guest", "/Volumes/Media", "server", "Guest", "Media", 0, 1, 1},
        {"guest named alice", "/Volumes/Media", "server", "alice", "Media", 0, 1, 0},
        {"null label", "/Volumes/Media", "server", "alice", nullptr, 0, 0, 0},
        {"empty label", "/Volumes/Media", "server", "alice", "", 0, 0, 0},
        {"empty host", "/Volumes/Media", "", "alice", "Media", 0, 0, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(label_gate_configure(row.target, row.host, "Media", row.user, row.label, row.port,
                                       0, row.guest),
                  row.expected)
            << row.name;
    }
}

TEST(LabelGateLibraryFace, ReportsPlatformSupportAndChecksFolders) {
    EXPECT_EQ(label_gate_platform_supported(), 1);
    FixtureFolder folder;
    EXPECT_EQ(::label_gate_target_is_safe(folder.path().c_str(), 1), 1);
    EXPECT_EQ(::label_gate_target_is_safe(folder.path().c_str(), 0), 0);
    EXPECT_EQ(::label_gate_target_is_safe(nullptr, 1), 0);
}

}  // namespace
}  // namespace drivlet
