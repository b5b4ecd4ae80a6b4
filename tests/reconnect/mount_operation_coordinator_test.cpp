/*
 * Exercises the rules by which mount operations get exclusive hold of shares, and the key under
 * which differently written shares count as one. The key tests compare spellings directly. The
 * rule tests run a table of steps against a fresh coordinator: a granted lease or barrier is
 * stored under a slot name, later steps take it from there even when it is out of date, and a
 * running count of change callbacks is compared after each step. The last test calls back into the
 * coordinator from its own change hook and replaces that hook while it runs.
 */
#include "reconnect/mount_operation_coordinator.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace drivlet {
namespace {

using OperationKind = MountOperationKind;

// The identifier is random, so two shares built from the same texts still differ as shares. Keys
// that compare equal can therefore owe it only to the server, share name and account.
Share share(std::string server, std::string shareName, std::string username) {
    return Share(Uuid::random(), "Name", std::move(server), std::move(shareName),
                 std::move(username), "Folder", false);
}

TEST(MountOperationKey, SharesThatReachTheSameThingFormOneKey) {
    // The reference is written in the form the key stores: lower case, no brackets or trailing
    // dot, and a semicolon between domain and user. The three checks below pin that form, so the
    // comparisons after them do not merely show that two keys changed in the same way.
    const MountOperationKey reference(share("nas.example", "data", "domain;bob"));
    EXPECT_EQ(reference.server, "nas.example");
    EXPECT_EQ(reference.shareName, "data");
    EXPECT_EQ(reference.account, "domain;bob");

    // These spellings vary letter case, one trailing dot, square brackets, and a backslash or
    // semicolon after the domain. "DOMAIN\bob" and "domain;Bob" both end up as "domain;bob".
    const std::vector<Share> same = {
        share("NAS.Example.", "Data", "DOMAIN\\bob"),
        share("[nas.example]", "DATA", "domain;Bob"),
        share("nas.example", "data", "Domain\\BOB"),
    };
    for (const Share& s : same) EXPECT_EQ(MountOperationKey(s), reference) << s.server;

    // Near misses that have to stay apart, or unrelated shares would block each other. A short
    // host name is not completed to the full one, and a user without a domain, or no user at all,
    // is a different account from "domain;bob".
    const std::vector<Share> different = {
        share("nas.example..", "data", "domain;bob"),  // only one trailing dot goes
        share("nas", "data", "domain;bob"),           share("nas.example", "data2", "domain;bob"),
        share("nas.example", "data", "bob"),          share("nas.example", "data", ""),
    };
    for (const Share& s : different) EXPECT_NE(MountOperationKey(s), reference) << s.server;

    // IPv6 brackets and precomposed against decomposed names.
    EXPECT_EQ(MountOperationKey(share("[FE80::1]", "Caf\u00E9", "")),
              MountOperationKey(share("fe80::1.", "CAFE\u0301", "")));
    // Equal keys must also hash equally, otherwise an unordered container would file one share
    // under two entries. Brackets and letter case differ here on purpose.
    EXPECT_EQ(std::hash<MountOperationKey>{}(MountOperationKey(share("[FE80::1]", "x", "U"))),
              std::hash<MountOperationKey>{}(MountOperationKey(share("fe80::1", "X", "u"))));
}

TEST(MountOperationCoordinator, OneKeyForVariantsOfOneShareRefusesTheSecondAcquire) {
    MountOperationCoordinator coordinator;
    const MountOperationKey first(share("[FileServer]", "Data", "DOMAIN\\bob"));
    const MountOperationKey second(share("FILESERVER.", "data", "domain;Bob"));
    // The returned lease is dropped at once, yet the next acquire is still refused. A lease does
    // not give its keys back when it is destroyed; that takes a call to release.
    ASSERT_TRUE(coordinator.acquire({first}, OperationKind::manualMount));
    EXPECT_FALSE(coordinator.acquire({second}, OperationKind::automaticMount));
    // Asking with the second spelling finds the first owner, and the refused automatic mount has
    // not replaced its kind.
    EXPECT_EQ(coordinator.kind(second), OperationKind::manualMount);
}

// The coordinator's rules as sequences of operations. Keys are named by letter; leases and
// barriers by the slot they were stored in. After every step the number of change callbacks
// so far is checked.
// `check` looks at one barred key: its owner has `kind` when `ok`, and there is none otherwise.
enum class Op { acquire, release, placeBarrier, leaseFromBarrier, removeBarrier, convert, check };

// The rows fill this struct by position, so the order of the fields is the format of the table. A
// field inserted in the middle would shift the values of the existing rows.
struct Step {
    Op op;
    // "AB" stands for two keys and an empty text for the empty set. Steps that work on a stored
    // lease or barrier leave it empty.
    std::string keys;  // letters
    // A refused step stores nothing, so its slot name cannot be used by a later step.
    std::string slot;  // lease or barrier used or stored
    // Read by acquire, convert and check. In the other steps it only fills the position.
    OperationKind kind = OperationKind::manualMount;
    bool ok = true;  // granted, placed, converted
    // A running total since the start of the sequence, not the callbacks of this step. A refused
    // step therefore repeats the number of the step before it.
    int changes = 0;
    std::string into = "";  // where leaseFromBarrier stores its lease
};

// A check of one key: busy, barred and the owner's kind.
struct KeyState {
    char key;
    bool busy;
    bool barred;
    // Empty for a free key, but also for a key held by a barrier alone: key E in the table ends
    // busy and barred without an owner.
    std::optional<OperationKind> kind;
};

struct Sequence {
    std::string name;
    std::vector<Step> steps;
    // Just the keys whose end state matters to the rule; a sequence may leave out others it
    // touched.
    std::vector<KeyState> finally;
};

// The letter goes into the server part, so 'A' gives "server-A", while share and user are the same
// for every key.
MountOperationKey keyNamed(char letter) {
    return MountOperationKey("server-" + std::string(1, letter), "share", "user");
}

// An empty text gives an empty set, which the table uses to show that acquire and placeBarrier
// refuse to work on no keys.
std::set<MountOperationKey> keysNamed(const std::string& letters) {
    std::set<MountOperationKey> keys;
    for (const char letter : letters) keys.insert(keyNamed(letter));
    return keys;
}

TEST(MountOperationCoordinator, Sequences) {
    // Take the barrier over an automatic attempt. The attempt (1 change) and the barrier (2)
    // coexist on A, and a new acquire is refused. The barrier yields no lease until the attempt is
    // released (3); then it turns into a normalUnmount lease (4). That uses the barrier up, so
    // asking once more is refused and the count stays at 4.
    const std::vector<Sequence> sequences = {
        {"an empty acquire is refused without a change",
         {{Op::acquire, "", "L", OperationKind::manualMount, false, 0}},
         {}},
        {"all or nothing: the free first key stays free",
         {{Op::acquire, "B", "L1", OperationKind::manualMount, true, 1},
          {Op::acquire, "AB", "L2", OperationKind::connectionTest, false, 1}},
         {{'A', false, false, std::nullopt}, {'B', true, false, OperationKind::manualMount}}},
        {"every kind blocks every other",
         {{Op::acquire, "A", "L1", OperationKind::connectionTest, true, 1},
          {Op::acquire, "A", "L2", OperationKind::connectionTest, false, 1},
          {Op::acquire, "A", "L3", OperationKind::forceUnmount, false, 1}},
         {{'A', true, false, OperationKind::connectionTest}}},
        {"releasing twice changes once",
         {{Op::acquire, "AB", "L", OperationKind::manualMount, true, 1},
          {Op::release, "", "L", OperationKind::manualMount, true, 2},
          {Op::release, "", "L", OperationKind::manualMount, true, 2}},
         {{'A', false, false, std::nullopt}, {'B', false, false, std::nullopt}}},
        {"a stale lease does not free the new owner's key",
         {{Op::acquire, "A", "L1", OperationKind::manualMount, true, 1},
          {Op::release, "", "L1", OperationKind::manualMount, true, 2},
          {Op::acquire, "A", "L2", OperationKind::automaticMount, true, 3},
          {Op::release, "", "L1", OperationKind::manualMount, true, 3}},
         {{'A', true, false, OperationKind::automaticMount}}},
        {"a barrier over an automatic attempt waits for it, then becomes a normal unmount",
         {{Op::acquire, "A", "auto", OperationKind::automaticMount, true, 1},
          {Op::placeBarrier, "A", "bar", OperationKind::manualMount, true, 2},
          {Op::acquire, "A", "L", OperationKind::automaticMount, false, 2},
          {Op::check, "A", "", OperationKind::automaticMount, true, 2},
          {Op::leaseFromBarrier, "", "bar", OperationKind::manualMount, false, 2, "unmount"},
          {Op::release, "", "auto", OperationKind::manualMount, true, 3},
          {Op::check, "A", "", OperationKind::manualMount, false, 3},
          {Op::leaseFromBarrier, "", "bar", OperationKind::manualMount, true, 4, "unmount"},
          {Op::leaseFromBarrier, "", "bar", OperationKind::manualMount, false, 4, "again"}},
         {{'A', true, false, OperationKind::normalUnmount}}},
        {"a barrier is refused over a manual mount, a test, an unmount or another barrier",
         {{Op::acquire, "A", "m", OperationKind::manualMount, true, 1},
          {Op::acquire, "B", "t", OperationKind::connectionTest, true, 2},
          {Op::acquire, "C", "f", OperationKind::forceUnmount, true, 3},
          {Op::placeBarrier, "D", "b1", OperationKind::manualMount, true, 4},
          {Op::leaseFromBarrier, "", "b1", OperationKind::manualMount, true, 5, "u"},
          {Op::placeBarrier, "E", "b2", OperationKind::manualMount, true, 6},
          {Op::placeBarrier, "A", "x", OperationKind::manualMount, false, 6},
          {Op::placeBarrier, "B", "x", OperationKind::manualMount, false, 6},
          {Op::placeBarrier, "C", "x", OperationKind::manualMount, false, 6},
          {Op::placeBarrier, "D", "x", OperationKind::manualMount, false, 6},
          {Op::placeBarrier, "EF", "x", OperationKind::manualMount, false, 6},
          {Op::placeBarrier, "", "x", OperationKind::manualMount, false, 6}},
         {{'D', true, false, OperationKind::normalUnmount},
          {'E', true, true, std::nullopt},
          {'F', false, false, std::nullopt}}},
        {"removing a barrier frees its keys; removing it again changes nothing",
         {{Op::placeBarrier, "AB", "bar", OperationKind::manualMount, true, 1},
          {Op::removeBarrier, "", "bar", OperationKind::manualMount, true, 2},
          {Op::removeBarrier, "", "bar", OperationKind::manualMount, true, 2},
          {Op::leaseFromBarrier, "", "bar", OperationKind::manualMount, false, 2, "u"},
          {Op::acquire, "A", "L", OperationKind::manualMount, true, 3}},
         {{'B', false, false, std::nullopt}}},
        {"convert changes the kind of a lease that owns all its keys",
         {{Op::acquire, "AB", "L", OperationKind::manualMount, true, 1},
          {Op::convert, "", "L", OperationKind::forceUnmount, true, 2}},
         {{'A', true, false, OperationKind::forceUnmount},
          {'B', true, false, OperationKind::forceUnmount}}},
        {"convert fails without changes after another lease took one of its keys",
         {{Op::acquire, "AB", "old", OperationKind::manualMount, true, 1},
          {Op::release, "", "old", OperationKind::manualMount, true, 2},
          {Op::acquire, "B", "new", OperationKind::connectionTest, true, 3},
          {Op::acquire, "A", "a", OperationKind::manualMount, true, 4},
          {Op::convert, "", "old", OperationKind::forceUnmount, false, 4}},
         {{'A', true, false, OperationKind::manualMount},
          {'B', true, false, OperationKind::connectionTest}}},
    };

    for (const auto& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        // A coordinator of its own for each sequence, so letters can be reused and the count
        // starts from zero.
        MountOperationCoordinator coordinator;
        int changes = 0;
        coordinator.onChange = [&] { ++changes; };
        // Leases stay in the map after their release. The rows about releasing twice and about
        // stale leases depend on handing the old object in again.
        std::map<std::string, MountOperationLease> leases;
        std::map<std::string, Uuid> barriers;
        for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
            const Step& step = sequence.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (step.op) {
                case Op::acquire: {
                    const auto lease = coordinator.acquire(keysNamed(step.keys), step.kind);
                    EXPECT_EQ(lease.has_value(), step.ok);
                    if (lease) {
                        // The lease has to name the complete set asked for, since a later release
                        // or convert is given nothing else.
                        EXPECT_EQ(lease->keys, keysNamed(step.keys));
                        leases.insert_or_assign(step.slot, *lease);
                    }
                    break;
                }
                case Op::release:
                    // In the stale lease row this passes L1 although L2 owns A by then. The count
                    // stays at 3 and A stays with the automatic mount, so release must compare the
                    // owner and not just the key. A slot that was never filled makes at() throw.
                    coordinator.release(leases.at(step.slot));
                    break;
                case Op::placeBarrier: {
                    const auto barrier = coordinator.placeBarrier(keysNamed(step.keys));
                    EXPECT_EQ(barrier.has_value(), step.ok);
                    if (barrier) barriers.insert_or_assign(step.slot, *barrier);
                    break;
                }
                case Op::leaseFromBarrier: {
                    const auto lease = coordinator.leaseFromBarrier(barriers.at(step.slot));
                    EXPECT_EQ(lease.has_value(), step.ok);
                    if (lease) {
                        // The caller chooses no kind here: keys taken over from a barrier belong
                        // to a normal unmount.
                        for (const auto& key : lease->keys)
                            EXPECT_EQ(coordinator.kind(key), OperationKind::normalUnmount);
                        leases.insert_or_assign(step.into, *lease);
                    }
                    break;
                }
                case Op::removeBarrier:
                    // The identifier is kept after removal as well, so that the second removal and
                    // the later leaseFromBarrier can be tried with a barrier that is gone.
                    coordinator.removeBarrier(barriers.at(step.slot));
                    break;
                case Op::convert:
                    // Converting needs every key of the lease to be still owned by it. In the last
                    // row A and B have new owners, so the call fails and both keep the kinds those
                    // owners gave them.
                    EXPECT_EQ(coordinator.convert(leases.at(step.slot), step.kind), step.ok);
                    break;
                case Op::check: {
                    // A barred key: busy and barred while its owner's kind is still reported.
                    const auto key = keyNamed(step.keys.front());
                    // The key counts as busy even once the automatic attempt has ended, because
                    // the barrier alone keeps others out.
                    EXPECT_TRUE(coordinator.isBusy(key));
                    EXPECT_TRUE(coordinator.isBarred(key));
                    if (step.ok)
                        EXPECT_EQ(coordinator.kind(key), step.kind);
                    else
                        EXPECT_EQ(coordinator.kind(key), std::nullopt);
                    break;
                }
            }
            // As this is a total, one lost or extra callback also fails the steps after it. The
            // first failing step of a sequence is the one to look at.
            EXPECT_EQ(changes, step.changes);
        }
        const int changesBeforeQueries = changes;
        for (const auto& state : sequence.finally) {
            const auto key = keyNamed(state.key);
            EXPECT_EQ(coordinator.isBusy(key), state.busy) << state.key;
            EXPECT_EQ(coordinator.isBarred(key), state.barred) << state.key;
            EXPECT_EQ(coordinator.kind(key), state.kind) << state.key;
        }
        EXPECT_EQ(changes, changesBeforeQueries) << "queries never report a change";
    }
}

TEST(MountOperationCoordinator, TheChangeHookSeesTheCompletedChangeAndMayCallBackIn) {
    MountOperationCoordinator coordinator;
    const auto a = keyNamed('A');
    const auto b = keyNamed('B');
    std::vector<std::string> seen;
    std::optional<MountOperationLease> nested;
    // If this runs again before the assignment to `nested` has finished, `nested` is still empty
    // and the hook asks for B a second time. That request is refused because B is busy, and a
    // refusal reports no change, so the recursion ends there.
    coordinator.onChange = [&] {
        seen.push_back(std::string(coordinator.isBusy(a) ? "A busy" : "A free") +
                       (coordinator.isBusy(b) ? ", B busy" : ", B free"));
        // Once A is released, the hook takes B itself; that change calls the hook again.
        if (!coordinator.isBusy(a) && !nested)
            nested = coordinator.acquire({b}, OperationKind::connectionTest);
    };
    const auto lease = coordinator.acquire({a}, OperationKind::manualMount);
    ASSERT_TRUE(lease);
    coordinator.release(*lease);
    ASSERT_TRUE(nested);
    EXPECT_EQ(coordinator.kind(b), OperationKind::connectionTest);
    // The first entry comes from acquiring A, the second from releasing it, the third from the
    // hook taking B. Each text already shows the new state, so the hook is called after the change
    // and not before it.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"A busy, B free", "A free, B free", "A free, B busy"}));

    // A hook that replaces itself while it runs.
    int replacedCalls = 0;
    // Assigning to onChange destroys the callable stored there while it is still running. The
    // coordinator therefore has to keep the running one alive, for example by calling a copy.
    coordinator.onChange = [&] { coordinator.onChange = [&] { ++replacedCalls; }; };
    coordinator.release(*nested);
    // The change that ran the old hook is not reported to its replacement; the next change is the
    // first one it sees.
    EXPECT_EQ(replacedCalls, 0);
    ASSERT_TRUE(coordinator.acquire({a}, OperationKind::manualMount));
    EXPECT_EQ(replacedCalls, 1);
}

}  // namespace
}  // namespace drivlet
