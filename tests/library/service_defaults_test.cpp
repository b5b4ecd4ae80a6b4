/*
 * Checks what the two base classes do for a subclass that implements just the required operations:
 * a noninteractive or automatic request is refused, an interactive or manual one is passed on to
 * the required operation. The stubs count the calls that reach them, and the tests call through a
 * base reference while reading those counters on the object itself. A refusal therefore has to
 * show up twice, as the expected MountFailure and as a counter still at 0.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "library/credential_store.hpp"
#include "library/mount_failure.hpp"
#include "library/mount_serving.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {
namespace {

// A store that supplies only the required operations and counts password reads.
class PlainStore : public CredentialStore {
  public:
    int reads = 0;
    bool hasPassword(const Uuid&) override { return true; }
    // Overriding this one overload hides the base overloads of the same name; the
    // using-declaration after it makes the one taking a policy callable on a PlainStore too.
    std::optional<SecretString> password(const Uuid&) override {
        ++reads;
        return SecretString("hunter2");
    }
    using CredentialStore::password;
    void save(const SecretString&, const Uuid&) override {}
    void remove(const Uuid&) override {}
};

// A service that supplies only the required operations and records what it was asked to do.
class PlainService : public MountServing {
  public:
    int prepared = 0;
    int mounted = 0;
    bool failMount = false;
    std::vector<MountRecord> currentMounts(std::stop_token) override { return {}; }
    void prepareDirectories(const std::vector<Share>&, std::stop_token) override { ++prepared; }
    MountRecord mount(const Share& share, std::stop_token) override {
        // Counted before the failure is raised, so an attempt that throws still adds to mounted.
        ++mounted;
        if (failMount) throw PondrixError::message("No route.");
        return MountRecord{share.server, share.shareName, share.username, "/Volumes/X", "1:2"};
    }
    using MountServing::mount;
    using MountServing::prepareDirectories;
    void unmount(const MountRecord&, bool, std::stop_token) override {}
    ConnectionTestResult testConnection(const Share&, const std::optional<SecretString>&,
                                        std::stop_token) override {
        return {};
    }
};

// Passes only if the call throws a MountFailure equal to one with reason authorizationRequired and
// this message. Returning normally records a failure, and an exception of another type leaves the
// helper and fails the test.
void expectRefusal(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no failure";
    } catch (const MountFailure& failure) {
        EXPECT_EQ(failure, MountFailure(ConnectionEventReason::authorizationRequired, message));
    }
}

TEST(CredentialStoreDefaultTest, NoninteractiveRefusesWithoutReading) {
    PlainStore store;
    CredentialStore& base = store;
    Uuid id = Uuid::random();
    expectRefusal([&] { base.password(id, CredentialAccessPolicy::noninteractive); },
                  "This credential store requires a manual connection.");
    EXPECT_EQ(store.reads, 0);

    auto read = base.password(id, CredentialAccessPolicy::interactive);
    // Stops the test when nothing came back, since the next line dereferences the optional.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->reveal(), "hunter2");
    EXPECT_EQ(store.reads, 1);
}

TEST(MountServingDefaultTest, AutomaticRefusesBeforeAnythingHappens) {
    PlainService service;
    MountServing& base = service;
    Share share(Uuid::random(), "Media", "nas.local", "media", "anna", "media", true);
    std::stop_source stop;

    expectRefusal([&] { base.mount(share, MountInteraction::automatic, stop.get_token()); },
                  "This service requires a manual connection.");
    expectRefusal(
        [&] { base.prepareDirectories({share}, MountInteraction::automatic, stop.get_token()); },
        "This service requires a manual connection.");
    EXPECT_EQ(service.mounted, 0);
    EXPECT_EQ(service.prepared, 0);

    MountRecord record = base.mount(share, MountInteraction::manual, stop.get_token());
    EXPECT_EQ(record, service.mount(share, stop.get_token()));
    base.prepareDirectories({share}, MountInteraction::manual, stop.get_token());
    EXPECT_EQ(service.prepared, 1);

    service.failMount = true;
    EXPECT_THROW(base.mount(share, MountInteraction::manual, stop.get_token()), PondrixError);
    // Three attempts reached the service: the manual one through the base, the direct call made
    // for comparison, and the one that threw.
    EXPECT_EQ(service.mounted, 3);
}

}  // namespace
}  // namespace drivlet
