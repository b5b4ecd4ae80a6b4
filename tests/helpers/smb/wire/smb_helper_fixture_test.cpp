// The helper end to end in test-fixture mode: the same program as the bundle's, linked with the
// label gate, then a fake system mount, then the C library. The SMB session is a TCP connection
// to a listener on the fixture port; the fake writes down the mount call the gate passed on.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "fake_system_mount.h"
#include "helpers/smb/gate_test_support.hpp"
#include "helpers/smb/helper_process.hpp"
#include "platform/mounts/smbfs_mount_arguments.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

namespace smbfs = platform::smbfs;
using testing::replyOf;
using testing::runHelper;

// A listening socket on 127.0.0.1:1445. Connections wait in its backlog, so a test can tell
// afterwards whether the helper ever connected.
class FixtureListener {
  public:
    // The socket does not block, so that sawConnection() can answer at once when nobody has
    // connected. A failure is kept in bound_ for the test to assert, because gtest's ASSERT macros
    // cannot be used in a constructor.
    FixtureListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(1445);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Listening is tried only after a successful bind, so bound() is true only when both
        // worked.
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 8) == 0;
    }
    ~FixtureListener() { ::close(fd_); }
    bool bound() const { return bound_; }
    // Takes one waiting connection out of the backlog and closes it, so every true answer uses up
    // a connection. An empty backlog makes accept4 fail, which reads as false.
    bool sawConnection() const {
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return false;
        ::close(connection);
        return true;
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

// What the fake wrote for one mount: type, target and source on a line each, then the raw argument
// block up to the end of the file.
struct MountRecord {
    std::string type;
    std::string target;
    std::string source;
    std::string block;
};

// Returns nothing when the file cannot be opened, which the tests take to mean that the system
// mount was not called.
std::optional<MountRecord> readRecord(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    MountRecord record;
    std::getline(file, record.type);
    std::getline(file, record.target);
    std::getline(file, record.source);
    // Read to the end without getline, since the binary block may itself contain newline and zero
    // bytes.
    record.block.assign(std::istreambuf_iterator<char>(file), {});
    return record;
}

// Holds the folder to mount on, builds the helper's JSON request and runs the helper as a process
// of its own. The record goes into a second folder, because the helper refuses a target that is
// not empty.
class SmbHelperFixture : public ::testing::Test {
  protected:
    testing::FixtureFolder folder{"drivlet-fixture"};
    drivlet::testing::TemporaryFolder scratch{"drivlet-fixture-record"};
    // Built from scratch, so it has to stay declared after it.
    std::string recordPath = scratch / "mount";

    // Pastes the JSON together without escaping, so the folder path must not contain quotes or
    // backslashes. The ordinary password holds "@", ":" and "/", which would split the URL wrongly
    // if they were not encoded on the way.
    std::string request(bool guest = false) const {
        const std::string account = guest ? R"("user":"guest","password":"","guest":true)"
                                          : R"("user":"alice","password":"p@ss:w/rd")";
        return R"({"version":1,"host":"127.0.0.1","port":1445,"share":"Media",)" + account +
               R"(,"path":")" + folder.path() + R"(","label":"Family Media"})";
    }

    testing::HelperRun run(const std::string& input, int systemErrno = 0) const {
        // The fake runs inside the helper process, so it can be steered only through the
        // environment. The errno variable is left out for 0, which lets the mount succeed.
        std::vector<std::string> environment{std::string(FAKE_SYSTEM_MOUNT_RECORD_ENV) + "=" +
                                             recordPath};
        if (systemErrno != 0) {
            environment.push_back(std::string(FAKE_SYSTEM_MOUNT_ERRNO_ENV) + "=" +
                                  std::to_string(systemErrno));
        }
        return runHelper(DRIVLET_FAKE_MOUNT_HELPER, input, {}, environment);
    }
};

TEST_F(SmbHelperFixture, MountsWithTheLabelThroughTheGate) {
    FixtureListener listener;
    ASSERT_TRUE(listener.bound());
    const testing::HelperRun result = run(request());
    EXPECT_EQ(result.exitStatus, 0);
    const nlohmann::json reply = replyOf(result);
    EXPECT_EQ(reply.value("code", ""), "ok");
    EXPECT_EQ(reply.value("stage", ""), "complete");
    // The fallback values differ from the expected ones, here 0 against 1 and for nativeStatus 1
    // against 0, so a member missing from the reply fails the check.
    EXPECT_EQ(reply.value("gateSeen", 0), 1);
    EXPECT_EQ(reply.value("gateAccepted", 0), 1);
    EXPECT_EQ(reply.value("gateReason", 0u), 5u);
    EXPECT_EQ(reply.value("nativeStatus", 1u), 0u);

    const std::optional<MountRecord> record = readRecord(recordPath);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->type, "smbfs");
    EXPECT_EQ(record->target, folder.path());
    EXPECT_EQ(record->source, "//alice@127.0.0.1:1445/Media");
    // Has to stop the test on a wrong size, since the reads below use fixed offsets into the
    // block.
    ASSERT_EQ(record->block.size(), smbfs::kArgumentsSize);
    EXPECT_EQ(smbfs::readText(record->block.data(), smbfs::kVolumeNameOffset), "Family Media");
    EXPECT_EQ(smbfs::readText(record->block.data(), smbfs::kSourceOffset), record->source);
    // The password never reaches the mount.
    EXPECT_EQ(record->block.find("p@ss"), std::string::npos);
    EXPECT_TRUE(listener.sawConnection());
}

TEST_F(SmbHelperFixture, GuestMountsWithAnEmptyPassword) {
    FixtureListener listener;
    ASSERT_TRUE(listener.bound());
    const testing::HelperRun result = run(request(true));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(replyOf(result).value("code", ""), "ok");
    const std::optional<MountRecord> record = readRecord(recordPath);
    ASSERT_TRUE(record);
    // A guest source keeps the colon of its empty password, whereas the ordinary account above
    // appears without one.
    EXPECT_EQ(record->source, "//guest:@127.0.0.1:1445/Media");
}

// No listener is created here, so the connection to port 1445 is refused. The test relies on
// nothing else using that port.
TEST_F(SmbHelperFixture, NoListenerFailsToOpenTheSession) {
    const testing::HelperRun result = run(request());
    EXPECT_EQ(result.exitStatus, 1);
    const nlohmann::json reply = replyOf(result);
    EXPECT_EQ(reply.value("code", ""), "mountFailed");
    EXPECT_EQ(reply.value("stage", ""), "openServer");
    EXPECT_NE(reply.value("nativeStatus", 0u), 0u);
    EXPECT_EQ(reply.value("nativeErrno", 0), ECONNREFUSED);
    // The fallback is -1 because 0 is the expected count: the session failed before any mount
    // could reach the gate.
    EXPECT_EQ(reply.value("gateSeen", -1), 0);
    EXPECT_FALSE(readRecord(recordPath));
}

TEST_F(SmbHelperFixture, FailingSystemMountIsReportedByTheGate) {
    FixtureListener listener;
    ASSERT_TRUE(listener.bound());
    const testing::HelperRun result = run(request(), EACCES);
    EXPECT_EQ(result.exitStatus, 1);
    const nlohmann::json reply = replyOf(result);
    EXPECT_EQ(reply.value("code", ""), "mountFailed");
    // The mount step failed too, but reason 4 puts the blame on the gate stage instead of
    // mountShare.
    EXPECT_EQ(reply.value("stage", ""), "gate");
    EXPECT_EQ(reply.value("gateReason", 0u), 4u);
    EXPECT_EQ(reply.value("gateErrno", 0), EACCES);
    // Accepted means that the gate passed the call on, not that the system then carried it out.
    EXPECT_EQ(reply.value("gateAccepted", 0), 1);
    EXPECT_EQ(reply.value("nativeErrno", 0), EACCES);
    EXPECT_NE(reply.value("nativeStatus", 0u), 0u);
}

TEST_F(SmbHelperFixture, FolderThatIsNotEmptyIsRefusedBeforeAnySmbTraffic) {
    FixtureListener listener;
    ASSERT_TRUE(listener.bound());
    // One entry is enough to make the target not empty, and it must be there before the helper
    // starts.
    ASSERT_EQ(::mkdir((folder / "occupied").c_str(), 0700), 0);
    const testing::HelperRun result = run(request());
    EXPECT_EQ(result.exitStatus, 1);
    const nlohmann::json reply = replyOf(result);
    EXPECT_EQ(reply.value("code", ""), "invalidDestination");
    EXPECT_EQ(reply.value("stage", ""), "preflight");
    // The listener was ready, so an empty backlog shows that the refusal came before any
    // connection was tried.
    EXPECT_FALSE(listener.sawConnection());
    EXPECT_FALSE(readRecord(recordPath));
}

}  // namespace
}  // namespace drivlet
