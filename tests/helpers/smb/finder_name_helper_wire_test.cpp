// Both ends of the helper protocol: the application's Finder-name connector and its process
// runner driving the bundle's DrivletSMBHelper. Only a refused folder is sent, so the helper
// stops before any mount.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "helpers/smb/gate_test_support.hpp"
#include "library/mount_failure.hpp"
#include "mount/routes/finder_name_connector.hpp"
#include "mount/routes/finder_name_process_runner.hpp"

namespace drivlet {
namespace {

// The server's port counts as reachable; the helper is what is under test.
class ReachableNetwork final : public FinderNameNetworkChecking {
  public:
    void check(const std::string&, double, std::stop_token) override {}
};

TEST(FinderNameHelperWire, UnsafeFolderComesBackAsRejectedShareOrFolder) {
    const Share share(Uuid(), "Media", "fileserver", "Media", "alice", "Media", false, std::nullopt,
                      std::string("Family Media"));
    FinderNameConnector connector(
        std::make_shared<FinderNameProcessRunner>(std::string(DRIVLET_BUNDLE_HELPER)),
        std::make_shared<ReachableNetwork>(), [] {
            return FinderNameSupport{true, true, ""};
        });

    for (const std::optional<SecretString>& password :
         {std::optional<SecretString>(SecretString("pw")), std::optional<SecretString>()}) {
        SCOPED_TRACE(password ? "registered" : "guest");
        // The application never sends the fixture port, so the shared temporary folder is
        // never an acceptable parent.
        testing::FixtureFolder folder("drivlet-wire");
        try {
            connector.mount(share, password, folder.path(), "Family Media", 40, {});
            ADD_FAILURE() << "the helper accepted an unsafe folder";
        } catch (const MountFailure& failure) {
            EXPECT_EQ(failure.reason(), ConnectionEventReason::configuration);
            EXPECT_EQ(failure.message(),
                      "The volume-name helper rejected the requested share or mount folder "
                      "(stage: preflight). Check the share and Mount At settings.");
        }
    }
}

}  // namespace
}  // namespace drivlet
