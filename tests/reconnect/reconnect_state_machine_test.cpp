/*
 * Drives the state machine that decides when shares are mounted again, without timers, threads or
 * real mounts. A test feeds it one input at a time together with a time and a jitter value, and
 * reads the effects it returns: attempts to start, attempts to cancel, and a deadline to schedule.
 * Results of attempts go back in as further inputs, so the tests play the part of the program
 * around the machine. Planning needs both a network report and a read mount table, which is why
 * most tests begin with these two. A final random walk compares short repeated reads with full
 * planning.
 */
#include "reconnect/reconnect_state_machine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>

#include "library/library_validation.hpp"
#include "library/mount_identity.hpp"

namespace drivlet {

// Must stand in the namespace of ReconnectStatus itself, outside the unnamed one, because the test
// framework finds it by argument-dependent lookup. It makes failed comparisons print the status in
// words.
void PrintTo(const ReconnectStatus& status, std::ostream* out) {
    *out << status.description();
}

namespace {

using Reason = ConnectionEventReason;

// Wall dates run a fixed distance ahead of the continuous clock, so that each tells apart.
constexpr double wallOffset = 800'000'000;

// at(3) reads 3 on the continuous clock and 800,000,003 as a wall date. A deadline taken from the
// wrong reading is therefore off by the whole offset and cannot pass by chance.
ReconnectTime at(double seconds) {
    return ReconnectTime(seconds, wallOffset + seconds);
}

// A share reconnecting automatically, mounted by default at "/Volumes/<name>".
Share machineShare(const std::string& name, const std::string& server,
                   const std::string& username = "alice") {
    // One name serves as display name, share name and mount folder. Tests that need these to
    // differ change a copy.
    return Share(Uuid::random(), name, server, name, username, name, true);
}

MountRecord record(std::string server, std::string shareName, std::optional<std::string> username,
                   std::string path) {
    // The identifier is the same in every record made here, so records differ only by the four
    // arguments.
    return MountRecord{std::move(server), std::move(shareName), std::move(username),
                       std::move(path), "7:1"};
}

// The record a verified mount of the share leaves behind.
MountRecord mountOf(const Share& share) {
    // The host is put into its normal form, while share name and account stay as written. The path
    // is the one the library rules give for the share, so the machine accepts the record as
    // verified.
    return record(MountIdentity::normalizedHost(share.server), share.shareName, share.username,
                  LibraryValidation::requestedPath(share));
}

// Keeps the order of the effects, which is the order in which attempts start. Other effects are
// passed over, so a test that must rule them out also checks the number of effects or that there
// are none.
std::vector<ReconnectAttempt> mountsIn(const std::vector<ReconnectEffect>& effects) {
    std::vector<ReconnectAttempt> attempts;
    for (const auto& effect : effects)
        if (const auto* mount = std::get_if<ReconnectEffect::Mount>(&effect.value()))
            attempts.push_back(mount->attempt);
    return attempts;
}

std::vector<Uuid> cancelsIn(const std::vector<ReconnectEffect>& effects) {
    std::vector<Uuid> ids;
    for (const auto& effect : effects)
        if (const auto* cancel = std::get_if<ReconnectEffect::Cancel>(&effect.value()))
            ids.push_back(cancel->attemptID);
    return ids;
}

// These are readings of the continuous clock. The date inside a waiting status is the matching
// wall time.
std::vector<double> schedulesIn(const std::vector<ReconnectEffect>& effects) {
    std::vector<double> deadlines;
    for (const auto& effect : effects)
        if (const auto* schedule = std::get_if<ReconnectEffect::Schedule>(&effect.value()))
            deadlines.push_back(schedule->monotonicDeadline);
    return deadlines;
}

std::vector<Uuid> shareIDsOf(const std::vector<ReconnectAttempt>& attempts) {
    std::vector<Uuid> ids;
    for (const auto& attempt : attempts) ids.push_back(attempt.share.id);
    return ids;
}

ReconnectInput failedWith(const ReconnectAttempt& attempt, Reason reason) {
    return ReconnectInput::attemptFinished(
        attempt, ReconnectAttemptResult::failed(MountFailure(reason, "The mount failed.")));
}

ReconnectInput mountedAs(const ReconnectAttempt& attempt, MountRecord mounted) {
    return ReconnectInput::attemptFinished(attempt,
                                           ReconnectAttemptResult::mounted(std::move(mounted)));
}

// False for an unknown share too, since its status is empty. The retry date is not looked at.
bool isWaiting(const std::optional<ReconnectStatus>& status) {
    return status && std::holds_alternative<ReconnectStatus::Waiting>(status->value());
}

// A machine over the given shares with the network up and nothing mounted at time 0, then the
// first deadline (at 3 s, past every first delay) delivered: returns the attempts started.
struct Started {
    ReconnectStateMachine machine;
    std::vector<ReconnectAttempt> attempts;
};

// With jitter 0.5 a missing share is due at 2 s, so the deadline at 3 s finds all of them due. At
// most two attempts start, and the rest stay waiting. The empty last argument of the machine means
// that no share begins paused.
Started startedMachine(std::vector<Share> shares, std::vector<ShareGroup> groups = {}) {
    ReconnectStateMachine machine(LibraryDocument(std::move(shares), std::move(groups)), {});
    machine.handle(ReconnectInput::networkAvailable(true), at(0), 0.5);
    machine.handle(ReconnectInput::observed({}), at(0), 0.5);
    auto attempts = mountsIn(machine.handle(ReconnectInput::deadline(), at(3), 0.5));
    // The attempts were copied out of the effects before this, so moving the machine into the
    // result does not touch them.
    return {std::move(machine), std::move(attempts)};
}

TEST(ReconnectStateMachine, RevisionsFollowTheLibraryOrderAndTheLaterDuplicateWins) {
    const Share a = machineShare("A", "srv-a"), b = machineShare("B", "srv-b"),
                c = machineShare("C", "srv-c");
    auto [machine, attempts] = startedMachine({a, b, c});
    // Each entry of the library takes one step of the revision counter, giving A, B and C the
    // numbers 1, 2 and 3.
    EXPECT_EQ(machine.revision(), 3u);
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].share, a);
    EXPECT_EQ(attempts[0].revision, 1u);
    EXPECT_EQ(attempts[1].revision, 2u);
    // The third share was due but could not start; it starts on the next input.
    const auto next = mountsIn(machine.handle(mountedAs(attempts[0], mountOf(a)), at(4), 0.5));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].share, c);
    EXPECT_EQ(next[0].revision, 3u);

    // A copy keeps the identifier, so this is a second entry for A with another server.
    Share later = a;
    later.name = "A again";
    later.server = "srv-later";
    // The entries take the revisions 1, 2 and 3 in order, and the third overwrites A's first. An
    // attempt for A then carries revision 3 but still connects to "srv-a".
    auto duplicate = startedMachine({a, b, later});
    EXPECT_EQ(duplicate.machine.revision(), 3u);
    ASSERT_EQ(duplicate.attempts.size(), 2u);
    // The share itself is the first of its identifier; the entry is the later one's.
    EXPECT_EQ(duplicate.attempts[0].share, a);
    EXPECT_EQ(duplicate.attempts[0].revision, 3u);
    EXPECT_EQ(duplicate.attempts[1].share, b);
    EXPECT_EQ(duplicate.attempts[1].revision, 2u);
}

TEST(ReconnectStateMachine, AllStatusesInOnePassAreEachSharesStatusInIdentifierOrder) {
    // Reconnecting, waiting, mounted, paused, off, and a duplicate identifier of another kind.
    const Share a = machineShare("A", "srv-a"), b = machineShare("B", "srv-b"),
                c = machineShare("C", "srv-c"), d = machineShare("D", "srv-d"),
                e = machineShare("E", "srv-e");
    // Off because automatic reconnection is disabled. Its twin gets C's identifier and so comes
    // second under it; C's status must not turn to off because of that.
    Share manual = machineShare("Manual", "srv-m");
    manual.autoReconnect = false;
    Share twin = manual;
    twin.id = c.id;
    twin.autoReconnect = false;
    // A and B take the two free places. C, D and E are due but wait, which leaves D to be found
    // mounted and E to be paused below.
    auto [machine, attempts] = startedMachine({a, b, c, d, manual, e, twin});
    machine.handle(ReconnectInput::observed({mountOf(d)}), at(4), 0.5);
    machine.handle(ReconnectInput::manualPause({e.id}), at(4), 0.5);

    // Rebuilds the list the slow way, one status call per share, and expects statuses() to give
    // the same. The init-capture gives the structured binding an ordinary name inside the lambda.
    const auto check = [&machine = machine](const char* when) {
        SCOPED_TRACE(when);
        std::vector<std::pair<Uuid, ReconnectStatus>> expected;
        for (const Share& share : machine.document().shares) {
            const auto status = machine.status(share.id);
            ASSERT_TRUE(status.has_value());
            // A repeated identifier is taken once, as statuses() reports one entry per identifier
            // and not per share.
            if (std::none_of(expected.begin(), expected.end(),
                             [&](const auto& item) { return item.first == share.id; }))
                expected.emplace_back(share.id, *status);
        }
        // The document keeps the library's order, so the expected list has to be sorted by
        // identifier before the comparison.
        std::sort(expected.begin(), expected.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first; });
        EXPECT_EQ(machine.statuses(), expected);
    };
    check("running");
    // C was seen missing at 0 and due at 2. It still waits at 4 because both places are taken, and
    // its date is not moved forward meanwhile.
    EXPECT_EQ(machine.status(c.id), ReconnectStatus::waiting(wallOffset + 2.0));
    EXPECT_EQ(machine.status(a.id), ReconnectStatus::reconnecting());
    EXPECT_EQ(machine.status(d.id), ReconnectStatus::mounted());
    EXPECT_EQ(machine.status(e.id), ReconnectStatus::paused());
    EXPECT_EQ(machine.status(manual.id), ReconnectStatus::off());
    EXPECT_EQ(machine.statuses().size(), 6u);  // the twin shares C's identifier

    // After a failed read the machine no longer knows what is mounted, and after the stop nothing
    // runs. The combined list has to follow the single statuses through both.
    machine.handle(ReconnectInput::mountStatusFailed(), at(5), 0.5);
    check("table unknown");
    machine.handle(ReconnectInput::stop(), at(6), 0.5);
    check("stopped");
}

TEST(ReconnectStateMachine, AMissingShareIsDueAboutTwoSecondsAfterItIsSeenMissing) {
    struct Case {
        double jitter;
        double delay;
    };
    // The jitter spreads the first delay of 2 s by a fifth either way. NaN is treated as the
    // middle value, so it gives 2.0.
    const Case cases[] = {
        {0, 1.6}, {0.5, 2.0}, {1, 2.4}, {std::numeric_limits<double>::quiet_NaN(), 2.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jitter);
        const Share share = machineShare("Media", "nas");
        ReconnectStateMachine machine(LibraryDocument({share}, {}), {});
        EXPECT_EQ(machine.status(share.id),
                  ReconnectStatus::needsAttention(Reason::mountStatusUnavailable));

        // The network alone is not enough: while the mount table is unread the share could be
        // mounted already, so nothing is scheduled and the status keeps asking for the table.
        EXPECT_TRUE(
            machine.handle(ReconnectInput::networkAvailable(true), at(100), c.jitter).empty());
        EXPECT_EQ(machine.status(share.id),
                  ReconnectStatus::needsAttention(Reason::mountStatusUnavailable));

        const auto effects = machine.handle(ReconnectInput::observed({}), at(100), c.jitter);
        // Exactly one effect, so the schedule comes without an early attempt.
        ASSERT_EQ(effects.size(), 1u);
        EXPECT_DOUBLE_EQ(schedulesIn(effects).at(0), 100 + c.delay);
        const auto waiting = machine.status(share.id);
        ASSERT_TRUE(isWaiting(waiting));
        EXPECT_DOUBLE_EQ(std::get<ReconnectStatus::Waiting>(waiting->value()).retryAt,
                         wallOffset + 100 + c.delay);

        // A share is due at its deadline, not only after it. The single effect is the attempt;
        // with nothing left waiting, no new schedule follows.
        const auto due = machine.handle(ReconnectInput::deadline(), at(100 + c.delay), 0.5);
        ASSERT_EQ(due.size(), 1u);
        const auto attempts = mountsIn(due);
        ASSERT_EQ(attempts.size(), 1u);
        EXPECT_EQ(attempts[0].share, share);
        EXPECT_EQ(attempts[0].revision, 1u);
        EXPECT_EQ(machine.status(share.id), ReconnectStatus::reconnecting());
    }

    // Without a network report nothing is planned.
    const Share share = machineShare("Media", "nas");
    ReconnectStateMachine machine(LibraryDocument({share}, {}), {});
    // The reverse order of the two first inputs: the table is known but the network is not.
    EXPECT_TRUE(machine.handle(ReconnectInput::observed({}), at(5), 0.5).empty());
    EXPECT_EQ(machine.status(share.id), ReconnectStatus::waitingForNetwork());
    // The delay starts when the network is reported at 6, giving 8. Had it started with the table
    // read at 5, this would be 7.
    EXPECT_EQ(schedulesIn(machine.handle(ReconnectInput::networkAvailable(true), at(6), 0.5)),
              std::vector<double>{8});
}

TEST(ReconnectStateMachine, AtMostTwoAttemptsAndNeverTwoToOneServer) {
    const Share a = machineShare("A", "srv1"), b = machineShare("B", "srv2"),
                c = machineShare("C", "srv3");
    // The group lists C before A, the reverse of the library. The start order C, A therefore comes
    // from the group, and B comes last because it belongs to none.
    const ShareGroup group{Uuid::random(), "Group", {c.id, a.id}};
    auto [machine, attempts] = startedMachine({a, b, c}, {group});
    EXPECT_EQ(shareIDsOf(attempts), (std::vector<Uuid>{c.id, a.id}));  // group members first
    EXPECT_TRUE(isWaiting(machine.status(b.id)));
    // The end of C's attempt frees a place, and B, long due, starts in answer to the same input.
    const auto next = mountsIn(machine.handle(mountedAs(attempts[0], mountOf(c)), at(4), 0.5));
    EXPECT_EQ(shareIDsOf(next), std::vector<Uuid>{b.id});
    EXPECT_EQ(machine.status(c.id), ReconnectStatus::mounted());

    // One server written three ways.
    const Share x = machineShare("X", "Srv."), y = machineShare("Y", "srv"),
                z = machineShare("Z", "[SRV]");
    // All three names have one normal form, so the second place stays empty although Y and Z are
    // due.
    auto oneServer = startedMachine({x, y, z});
    EXPECT_EQ(shareIDsOf(oneServer.attempts), std::vector<Uuid>{x.id});
    EXPECT_TRUE(isWaiting(oneServer.machine.status(y.id)));
}

TEST(ReconnectStateMachine, AScheduleIsAnnouncedOnceUntilTheTimerFires) {
    const Share share = machineShare("Media", "nas");
    ReconnectStateMachine machine(LibraryDocument({share}, {}), {});
    machine.handle(ReconnectInput::networkAvailable(true), at(0), 0.5);
    // Seen missing at 0 with jitter 0.5, hence the deadline at 2.
    EXPECT_EQ(schedulesIn(machine.handle(ReconnectInput::observed({}), at(0), 0.5)),
              std::vector<double>{2});
    // The deadline stands; a new jitter does not move it, and nothing is announced again.
    EXPECT_TRUE(machine.handle(ReconnectInput::observed({}), at(1), 0.9).empty());
    EXPECT_TRUE(machine.handle(ReconnectInput::wake(), at(1.2), 0.1).empty());
    // The announced deadline is remembered, which is how the machine knows to stay silent while it
    // is unchanged.
    EXPECT_EQ(machine.scheduledDeadline(), 2);
    // A timer that fires early announces the same deadline again.
    EXPECT_EQ(schedulesIn(machine.handle(ReconnectInput::deadline(), at(1.5), 0.5)),
              std::vector<double>{2});
    // At exactly 2 the attempt starts. Nothing else waits, so the remembered deadline is cleared.
    const auto due = machine.handle(ReconnectInput::deadline(), at(2), 0.5);
    EXPECT_EQ(mountsIn(due).size(), 1u);
    EXPECT_TRUE(schedulesIn(due).empty());
    EXPECT_EQ(machine.scheduledDeadline(), std::nullopt);
}

TEST(ReconnectStateMachine, TransientFailuresBackOffUpToTheCapAndSuccessResets) {
    const Share share = machineShare("Media", "nas");
    auto [machine, attempts] = startedMachine({share});
    ASSERT_EQ(attempts.size(), 1u);
    // A copy, because each round of the loop replaces it with the attempt that the retry started.
    // A result for an older attempt would be ignored.
    ReconnectAttempt attempt = attempts[0];
    const Reason transient[] = {Reason::networkUnavailable, Reason::serverUnavailable,
                                Reason::timedOut};
    // Failure n with jitter 0.5; the third one (after two earlier failures) waits 16 s. The
    // last one, with jitter 0, shows that the count stays capped at 8.
    struct Case {
        double jitter;
        double delay;
    };
    // The first failure waits 4 s and not 2, as the count is raised before the delay is worked
    // out; 2 s belongs to a share that has not failed yet. The eighth failure reaches the cap of
    // 300, and jitter 0 lowers that to 240.
    const Case cases[] = {{0.5, 4},   {0.5, 8},   {0.5, 16},  {0.5, 32},  {0.5, 64},
                          {0.5, 128}, {0.5, 256}, {0.5, 300}, {0.5, 300}, {0, 240}};
    // The first attempt was started by the deadline at 3.
    double now = 3;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("failure " + std::to_string(i + 1));
        // The three transient reasons take turns, so the count must go on rising when the reason
        // changes.
        const auto effects =
            machine.handle(failedWith(attempt, transient[i % 3]), at(now), cases[i].jitter);
        ASSERT_EQ(schedulesIn(effects), std::vector<double>{now + cases[i].delay});
        EXPECT_EQ(machine.status(share.id),
                  ReconnectStatus::waiting(wallOffset + now + cases[i].delay));
        EXPECT_TRUE(
            machine.handle(ReconnectInput::deadline(), at(now + cases[i].delay - 0.1), 0).size() ==
            1);  // not yet due: only the schedule again
        // Moves to the deadline itself. The retry starts there, and its attempt is the one that
        // fails in the next round.
        now += cases[i].delay;
        const auto again = mountsIn(machine.handle(ReconnectInput::deadline(), at(now), 0.5));
        ASSERT_EQ(again.size(), 1u);
        attempt = again[0];
    }

    // A verified mount resets the count: the next loss waits about 2 s again.
    EXPECT_TRUE(machine.handle(mountedAs(attempt, mountOf(share)), at(now), 0.5).empty());
    EXPECT_EQ(machine.status(share.id), ReconnectStatus::mounted());
    // The mount is gone from the table at now + 10 and the share is due 2 s later, although it had
    // failed ten times before.
    EXPECT_EQ(schedulesIn(machine.handle(ReconnectInput::observed({}), at(now + 10), 0.5)),
              std::vector<double>{now + 12});
}

TEST(ReconnectStateMachine, EveryOtherFailureBlocksUntilTheShareIsInvalidated) {
    // Which reasons block.
    for (const Reason reason : allConnectionEventReasons) {
        const Share share = machineShare("Media", "nas");
        // A new machine for each reason, since a block left by one would hide the next.
        auto [machine, attempts] = startedMachine({share});
        const auto effects = machine.handle(failedWith(attempts.at(0), reason), at(3), 0.5);
        const bool transient = reason == Reason::networkUnavailable ||
                               reason == Reason::serverUnavailable || reason == Reason::timedOut;
        EXPECT_EQ(isWaiting(machine.status(share.id)), transient) << toString(reason);
        // A blocked share shows the very reason of its failure and gets no schedule, so time alone
        // never brings it back.
        if (!transient) {
            EXPECT_TRUE(effects.empty()) << toString(reason);
            EXPECT_EQ(machine.status(share.id), ReconnectStatus::needsAttention(reason));
        }
    }

    // What lifts an authentication block.
    using Feed = std::function<std::vector<ReconnectEffect>(ReconnectStateMachine&, const Share&)>;
    const auto one = [](const Share& share) { return std::set<Uuid>{share.id}; };
    // Builds an input that commits the library again with one altered share. The returned lambda
    // holds its own copy of the change, as it runs long after this call has ended.
    const auto commitWith = [](std::function<void(Share&)> change) {
        return [change](ReconnectStateMachine& machine, const Share& share) {
            Share changed = share;
            change(changed);
            return machine.handle(ReconnectInput::libraryCommitted(LibraryDocument({changed}, {})),
                                  at(10), 0.5);
        };
    };
    // Each row feeds one input to a blocked share. Those that lift the block say that someone
    // acted on the account or asked for a new try; news about the network, the table or other
    // operations says nothing about a refused password.
    struct Case {
        std::string name;
        Feed feed;
        bool lifts;
    };
    const std::vector<Case> cases = {
        {"operations changed",
         [](auto& m, auto&) { return m.handle(ReconnectInput::operationsChanged(), at(10), 0.5); },
         false},
        {"wake", [](auto& m, auto&) { return m.handle(ReconnectInput::wake(), at(10), 0.5); },
         false},
        {"network",
         [](auto& m, auto&) {
             return m.handle(ReconnectInput::networkAvailable(true), at(10), 0.5);
         },
         false},
        {"observation",
         [](auto& m, auto&) { return m.handle(ReconnectInput::observed({}), at(10), 0.5); }, false},
        {"a rename", commitWith([](Share& s) { s.name = "Films"; }), false},
        {"pause, then resume",
         [&](auto& m, const Share& s) {
             // Pausing hides the block behind the paused status but does not remove it. The resume
             // that follows is what lifts it.
             m.handle(ReconnectInput::manualPause(one(s)), at(9), 0.5);
             EXPECT_EQ(m.status(s.id), ReconnectStatus::paused());
             return m.handle(ReconnectInput::manualResume(one(s)), at(10), 0.5);
         },
         true},
        {"resume",
         [&](auto& m, const Share& s) {
             return m.handle(ReconnectInput::manualResume(one(s)), at(10), 0.5);
         },
         true},
        {"new credentials",
         [&](auto& m, const Share& s) {
             return m.handle(ReconnectInput::credentialsChanged(one(s)), at(10), 0.5);
         },
         true},
        {"another account", commitWith([](Share& s) { s.username = "bob"; }), true},
    };
    // The block comes from an attempt the server refused, or from a mount a person or a
    // program asked for that the server refused while the share waited for its next attempt.
    using Block =
        std::function<void(ReconnectStateMachine&, const Share&, const ReconnectAttempt&)>;
    const std::vector<std::pair<std::string, Block>> blocks = {
        {"a refused attempt",
         [](auto& m, const Share&, const ReconnectAttempt& attempt) {
             EXPECT_TRUE(m.handle(failedWith(attempt, Reason::authentication), at(3), 0.5).empty());
         }},
        {"a refused mount of a person's",
         [](auto& m, const Share& s, const ReconnectAttempt& attempt) {
             // A transient failure first, so that the share is waiting with no attempt running
             // when the refusal arrives. The refusal must turn this waiting into a block and take
             // the planned retry away.
             m.handle(failedWith(attempt, Reason::timedOut), at(3), 0.5);
             EXPECT_TRUE(isWaiting(m.status(s.id)));
             EXPECT_TRUE(m.handle(ReconnectInput::accountRefused(s.id), at(4), 0.5).empty());
         }},
    };
    // Every way to block is combined with every input, as lifting must not depend on where the
    // refusal came from.
    for (const auto& [blocked, block] : blocks) {
        for (const auto& c : cases) {
            SCOPED_TRACE(blocked + ", then " + c.name);
            Share share = machineShare("Media", "nas");
            auto [machine, attempts] = startedMachine({share});
            block(machine, share, attempts.at(0));
            EXPECT_EQ(machine.status(share.id),
                      ReconnectStatus::needsAttention(Reason::authentication));
            // Even a timer long after any delay starts nothing. The next input is given the
            // earlier time 10; the machine goes by the time passed with each input, so the
            // deadline expected below is 10 + 2.
            EXPECT_TRUE(machine.handle(ReconnectInput::deadline(), at(500), 0.5).empty());

            const auto effects = c.feed(machine, share);
            if (c.lifts) {
                // A delay of 2 s means that the failure count is cleared together with the block.
                // With the timed-out attempt still counted it would be 4 s, giving 14.
                EXPECT_EQ(schedulesIn(effects), std::vector<double>{12});
                EXPECT_TRUE(isWaiting(machine.status(share.id)));
                EXPECT_EQ(mountsIn(machine.handle(ReconnectInput::deadline(), at(12), 0.5)).size(),
                          1u);
            } else {
                EXPECT_TRUE(effects.empty());
                EXPECT_EQ(machine.status(share.id),
                          ReconnectStatus::needsAttention(Reason::authentication));
            }
        }
    }
}

// Each row shows one mount table to a fresh machine. A share is mounted when a single record with
// its own account sits at exactly its expected path, ambiguous when the records leave that open,
// and missing when none of them concerns it.
TEST(ReconnectStateMachine, WhatIsMountedDecidesTheStatusInTheWrittenOrder) {
    enum class Seen { mounted, ambiguous, missing };
    Share byName = machineShare("Media", "NAS", "DOMAIN\\alice");  // "/Volumes/Media"
    Share byFolder = byName;
    byFolder.mountFolderName = "Work";  // "/Volumes/Work", named apart from the share
    Share mountAt = byName;
    mountAt.mountAtPath = "/Users/me/Media";
    // The account is written with a semicolon and in other letter case than in the share, so a
    // match also proves that accounts are compared in their normal form.
    const auto own = [](std::string path, std::string server = "nas") {
        return record(std::move(server), "media", "domain;ALICE", std::move(path));
    };
    struct Case {
        std::string name;
        // Points to one of the three shares above, which outlive the table.
        const Share* share;
        std::vector<MountRecord> records;
        Seen seen;
    };
    // The same record elsewhere can mean two things. A share whose folder has the share's name is
    // ambiguous when its own account is mounted at "/Volumes/Media-1". A share with the folder
    // "Work" treats its account at "/Volumes/Other" as another mount and counts as missing. A
    // different account on the same share is ambiguous for both, and so is a foreign volume at the
    // expected path.
    const std::vector<Case> cases = {
        {"its own mount", &byName, {own("/Volumes/Media")}, Seen::mounted},
        {"its server written otherwise", &byName, {own("/Volumes/Media", "[NAS]")}, Seen::mounted},
        {"nothing", &byName, {}, Seen::missing},
        {"an unrelated mount", &byName, {record("other", "x", "bob", "/Volumes/X")}, Seen::missing},
        {"no account",
         &byName,
         {record("nas", "Media", std::nullopt, "/Volumes/Media")},
         Seen::ambiguous},
        {"an empty account",
         &byName,
         {record("nas", "Media", "", "/Volumes/Media")},
         Seen::ambiguous},
        {"another account elsewhere as well",
         &byName,
         {own("/Volumes/Media"), record("nas", "MEDIA", "bob", "/Volumes/Media-1")},
         Seen::ambiguous},
        {"its own account elsewhere", &byName, {own("/Volumes/Media-1")}, Seen::ambiguous},
        {"a path differing in case", &byName, {own("/Volumes/media")}, Seen::ambiguous},
        {"another volume at its path",
         &byName,
         {record("other", "x", "alice", "/Volumes/Media")},
         Seen::ambiguous},
        {"two of its own at its path",
         &byName,
         {own("/Volumes/Media"), own("/Volumes/Media")},
         Seen::ambiguous},
        {"own folder: its own mount", &byFolder, {own("/Volumes/Work")}, Seen::mounted},
        {"own folder: its own account elsewhere",
         &byFolder,
         {own("/Volumes/Other")},
         Seen::missing},
        {"own folder: another account elsewhere",
         &byFolder,
         {record("nas", "Media", "bob", "/Volumes/Other")},
         Seen::ambiguous},
        {"Mount At: its own mount", &mountAt, {own("/Users/me/Media")}, Seen::mounted},
        {"Mount At: at the default path", &mountAt, {own("/Volumes/Media")}, Seen::missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReconnectStateMachine machine(LibraryDocument({*c.share}, {}), {});
        machine.handle(ReconnectInput::networkAvailable(true), at(0), 0.5);
        // The network is up, so the effects depend on the table alone: a missing share gets a
        // schedule, while a mounted or ambiguous one gets nothing.
        const auto effects = machine.handle(ReconnectInput::observed(c.records), at(0), 0.5);
        switch (c.seen) {
            case Seen::mounted:
                EXPECT_EQ(machine.status(c.share->id), ReconnectStatus::mounted());
                EXPECT_TRUE(effects.empty());
                break;
            case Seen::ambiguous:
                EXPECT_EQ(machine.status(c.share->id),
                          ReconnectStatus::needsAttention(Reason::ambiguousMount));
                EXPECT_TRUE(effects.empty());
                break;
            case Seen::missing:
                EXPECT_TRUE(isWaiting(machine.status(c.share->id)));
                // Seen missing at 0, so due at 2.
                EXPECT_EQ(schedulesIn(effects), std::vector<double>{2});
                break;
        }
        // A failed read makes every mount unknown again.
        EXPECT_TRUE(machine.handle(ReconnectInput::mountStatusFailed(), at(1), 0.5).empty());
        EXPECT_EQ(machine.status(c.share->id),
                  ReconnectStatus::needsAttention(Reason::mountStatusUnavailable));
    }
}

TEST(ReconnectStateMachine, AMountResultCountsOnlyWhenItNamesTheAccountAtTheExpectedPath) {
    const Share share = machineShare("Media", "nas", "alice");
    // No account, an empty one, someone else's, and the right one at a numbered path. None of
    // these proves that the share asked for is the one at its place.
    const std::vector<MountRecord> unverified = {
        record("nas", "Media", std::nullopt, "/Volumes/Media"),
        record("nas", "Media", "", "/Volumes/Media"),
        record("nas", "Media", "bob", "/Volumes/Media"),
        record("nas", "Media", "alice", "/Volumes/Media-1"),
    };
    for (const auto& result : unverified) {
        auto [machine, attempts] = startedMachine({share});
        // The attempt reported success, yet the share is neither mounted nor retried: a further
        // try could not settle whose mount it is.
        EXPECT_TRUE(machine.handle(mountedAs(attempts.at(0), result), at(3), 0.5).empty());
        EXPECT_EQ(machine.status(share.id), ReconnectStatus::needsAttention(Reason::ambiguousMount))
            << result.path;
        // The table is still known and still empty. An unverified record is not entered into it.
        EXPECT_EQ(machine.mounts(), std::vector<MountRecord>{});
    }

    // A verified mount replaces whatever the table held at its path and goes last.
    auto [machine, attempts] = startedMachine({share});
    const MountRecord elsewhere = record("other", "x", "bob", "/Volumes/Other");
    const MountRecord stale = record("nas", "Media", std::nullopt, "/Volumes/Media");
    // The table changes while the attempt runs. The record without an account makes the share's
    // place unclear, but the attempt goes on and its result is still accepted.
    machine.handle(ReconnectInput::observed({stale, elsewhere}), at(3), 0.5);
    const MountRecord mounted = record("NAS", "MEDIA", "Alice", "/Volumes/Media");
    EXPECT_TRUE(machine.handle(mountedAs(attempts.at(0), mounted), at(4), 0.5).empty());
    // The stale record at "/Volumes/Media" is gone, the unrelated one keeps its place, and the new
    // one stands behind it. One path never holds two records this way, which would be ambiguous.
    EXPECT_EQ(machine.mounts(), (std::vector<MountRecord>{elsewhere, mounted}));
    EXPECT_EQ(machine.status(share.id), ReconnectStatus::mounted());
}

TEST(ReconnectStateMachine, PausingCancelsTheRunningAttemptWhichStillCounts) {
    const Share a = machineShare("A", "srv1"), b = machineShare("B", "srv2"),
                c = machineShare("C", "srv3");
    auto [machine, attempts] = startedMachine({a, b, c});
    ASSERT_EQ(shareIDsOf(attempts), (std::vector<Uuid>{a.id, b.id}));

    // The machine asks for the cancellation but cannot know when it takes effect, so the attempt
    // keeps its place until its end is reported.
    auto effects = machine.handle(ReconnectInput::manualPause({a.id}), at(4), 0.5);
    EXPECT_EQ(effects, std::vector<ReconnectEffect>{ReconnectEffect::cancel(attempts[0].id)});
    EXPECT_EQ(machine.status(a.id), ReconnectStatus::paused());
    EXPECT_EQ(machine.running().size(), 2u);  // C still cannot start

    // The attempt is outdated now: resuming cancels nothing more, and A cannot start again
    // while its old attempt runs.
    EXPECT_TRUE(machine.handle(ReconnectInput::manualResume({a.id}), at(5), 0.5).empty());
    EXPECT_NE(machine.status(a.id), ReconnectStatus::reconnecting());

    // The old attempt's end removes it but only makes the mount table unknown.
    EXPECT_TRUE(machine
                    .handle(ReconnectInput::attemptFinished(attempts[0],
                                                            ReconnectAttemptResult::cancelled()),
                            at(6), 0.5)
                    .empty());
    // A place is free now, yet C does not start. An outdated attempt may have changed what is
    // mounted, so the machine waits for a new read of the table.
    EXPECT_EQ(machine.running().size(), 1u);
    EXPECT_EQ(machine.mounts(), std::nullopt);

    // The read makes planning possible again. C has been due since 2 and starts at once, while A
    // begins a new delay at 7 and gets the deadline 9.
    effects = machine.handle(ReconnectInput::observed({}), at(7), 0.5);
    EXPECT_EQ(shareIDsOf(mountsIn(effects)), std::vector<Uuid>{c.id});
    EXPECT_EQ(schedulesIn(effects), std::vector<double>{9});  // A, seen missing afresh
}

TEST(ReconnectStateMachine, OnlyAChangeOfConnectionSettingsInvalidatesAShare) {
    // The account has a domain, so that a row can write it with the other separator.
    const Share base = machineShare("Media", "nas", "DOMAIN\\alice");
    struct Case {
        std::string name;
        std::function<void(Share&)> change;
        bool changed;
    };
    // The first four edits leave the normal form of server, share name and account as it was, or
    // touch only the display name. The others change where, as whom, under what name or whether
    // the share is mounted, so an attempt begun with the old settings is of no use.
    const std::vector<Case> cases = {
        {"display name", [](Share& s) { s.name = "Films"; }, false},
        {"server written otherwise", [](Share& s) { s.server = "NAS."; }, false},
        {"share name case", [](Share& s) { s.shareName = "MEDIA"; }, false},
        {"account written otherwise", [](Share& s) { s.username = "domain;Alice"; }, false},
        {"server", [](Share& s) { s.server = "nas2"; }, true},
        {"share name", [](Share& s) { s.shareName = "Films"; }, true},
        {"account", [](Share& s) { s.username = "bob"; }, true},
        {"mount folder", [](Share& s) { s.mountFolderName = "Media-2"; }, true},
        {"Mount At path", [](Share& s) { s.mountAtPath = "/Users/me/Media"; }, true},
        {"Volume name", [](Share& s) { s.finderName = "Films"; }, true},
        {"connection mode", [](Share& s) { s.connectAs = ShareConnectAs::guest; }, true},
        {"automatic reconnection", [](Share& s) { s.autoReconnect = false; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An attempt is running during the edit, which makes the difference visible: it is either
        // cancelled or left alone.
        auto [machine, attempts] = startedMachine({base});
        ASSERT_EQ(attempts.size(), 1u);
        Share edited = base;
        c.change(edited);
        const auto effects = machine.handle(
            ReconnectInput::libraryCommitted(LibraryDocument({edited}, {})), at(4), 0.5);
        if (c.changed) {
            // Invalidation gives the share a new revision, 2 after 1. The running attempt still
            // carries 1 and is recognised as outdated by that when it ends.
            EXPECT_EQ(cancelsIn(effects), std::vector<Uuid>{attempts[0].id});
            EXPECT_EQ(machine.revision(), 2u);
            // Only this much holds for each of the rows: switching automatic reconnection off
            // leads to another status than a changed server does.
            EXPECT_NE(machine.status(base.id), ReconnectStatus::reconnecting());
        } else {
            EXPECT_TRUE(effects.empty());
            EXPECT_EQ(machine.revision(), 1u);
            EXPECT_EQ(machine.status(base.id), ReconnectStatus::reconnecting());
        }
    }
}

TEST(ReconnectStateMachine, ACommitGivesNewSharesOneRevisionEachAndForgetsRemovedOnes) {
    const Share a = machineShare("A", "srv1"), b = machineShare("B", "srv2");
    // B starts out paused, so that its removal can show that the pause is forgotten with it. The
    // revision stands at 2 here.
    ReconnectStateMachine machine(LibraryDocument({a, b}, {}), {b.id});
    machine.handle(ReconnectInput::networkAvailable(true), at(0), 0.5);
    const Share c = machineShare("C", "srv3"), d = machineShare("D", "srv4");
    const auto effects = machine.handle(
        ReconnectInput::libraryCommitted(LibraryDocument({a, c, d}, {})), at(1), 0.5);
    EXPECT_TRUE(effects.empty());       // the mount table is still unknown
    EXPECT_EQ(machine.revision(), 5u);  // B's invalidation and one step for each new share
    EXPECT_EQ(machine.paused(), std::set<Uuid>{});
    // A removed share has no status at all, which differs from a known share that is off.
    EXPECT_EQ(machine.status(b.id), std::nullopt);
    EXPECT_EQ(machine.status(c.id),
              ReconnectStatus::needsAttention(Reason::mountStatusUnavailable));
    machine.handle(ReconnectInput::observed({}), at(2), 0.5);
    // The read at 2 puts the first deadlines at 4, so all three shares are due at 5. A and C take
    // the two places and D waits.
    const auto attempts = mountsIn(machine.handle(ReconnectInput::deadline(), at(5), 0.5));
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].share, a);
    // The commit left A as it was, so it keeps its first revision and an attempt for it would have
    // stayed valid.
    EXPECT_EQ(attempts[0].revision, 1u);
    EXPECT_EQ(attempts[1].share, c);
    // The commit raised the counter from 2 to 5, one step of it for B. This leaves open which of
    // the two new shares got the lower number.
    EXPECT_GE(attempts[1].revision, 4u);
}

TEST(ReconnectStateMachine, StaleAndDeferredAttempts) {
    const Share share = machineShare("Media", "nas");
    auto [machine, attempts] = startedMachine({share});
    const ReconnectAttempt attempt = attempts.at(0);

    // Three copies of the running attempt, each wrong in one part: identifier, share contents or
    // revision. All three parts have to match before a result is taken.
    ReconnectAttempt unknown = attempt;
    unknown.id = Uuid::random();
    ReconnectAttempt otherCopy = attempt;
    otherCopy.share.name = "Renamed";
    ReconnectAttempt otherRevision = attempt;
    otherRevision.revision = 7;
    for (const auto& stale : {unknown, otherCopy, otherRevision}) {
        // An authentication failure would block the share if it were accepted, so a wrongly
        // matched attempt shows up in the status as well as in the number of running ones.
        EXPECT_TRUE(machine.handle(failedWith(stale, Reason::authentication), at(4), 0.5).empty());
        EXPECT_TRUE(machine.handle(ReconnectInput::attemptDeferred(stale), at(4), 0.5).empty());
        EXPECT_EQ(machine.running().size(), 1u);
        EXPECT_EQ(machine.status(share.id), ReconnectStatus::reconnecting());
    }

    // A deferred attempt holds the share back until the operations change.
    EXPECT_TRUE(machine.handle(ReconnectInput::attemptDeferred(attempt), at(4), 0.5).empty());
    // Deferring frees the place but is no failure: the share goes back to waiting and no schedule
    // is announced.
    EXPECT_TRUE(machine.running().empty());
    EXPECT_TRUE(isWaiting(machine.status(share.id)));
    EXPECT_TRUE(machine.handle(ReconnectInput::deadline(), at(60), 0.5).empty());
    // The start comes in the same step and without another delay, as the share has been due all
    // along.
    const auto again = mountsIn(machine.handle(ReconnectInput::operationsChanged(), at(61), 0.5));
    ASSERT_EQ(again.size(), 1u);

    // An attempt whose share was invalidated meanwhile: removed, and the table becomes unknown.
    EXPECT_EQ(
        cancelsIn(machine.handle(ReconnectInput::credentialsChanged({share.id}), at(62), 0.5)),
        std::vector<Uuid>{again[0].id});
    // The result would pass as verified, but its attempt carries the revision from before the
    // credentials changed. It is not entered as a mount, and the next plan has to wait for a new
    // read of the table.
    EXPECT_TRUE(machine.handle(mountedAs(again[0], mountOf(share)), at(63), 0.5).empty());
    EXPECT_TRUE(machine.running().empty());
    EXPECT_EQ(machine.mounts(), std::nullopt);
    EXPECT_EQ(machine.status(share.id),
              ReconnectStatus::needsAttention(Reason::mountStatusUnavailable));
}

TEST(ReconnectStateMachine, AfterStopEveryShareIsOffAndOnlyMatchingEndsAreTaken) {
    const Share a = machineShare("A", "srv1"), b = machineShare("B", "srv2"),
                c = machineShare("C", "srv3");
    auto [machine, attempts] = startedMachine({a, b, c});
    ASSERT_EQ(attempts.size(), 2u);
    // Cancellations on a stop come in the order of the attempt identifiers, not in the order of
    // starting. The identifiers are random, so the expected list is sorted by their text.
    std::vector<Uuid> ids = {attempts[0].id, attempts[1].id};
    std::sort(ids.begin(), ids.end(),
              [](const Uuid& x, const Uuid& y) { return x.text() < y.text(); });
    EXPECT_EQ(cancelsIn(machine.handle(ReconnectInput::stop(), at(4), 0.5)), ids);
    EXPECT_EQ(machine.scheduledDeadline(), std::nullopt);

    // One input after the other goes to the same stopped machine. They include a second stop, a
    // commit that would drop two shares, a deferral of a running attempt and the end of an attempt
    // it never started.
    const std::vector<ReconnectInput> inputs = {
        ReconnectInput::networkAvailable(true),
        ReconnectInput::observed({}),
        ReconnectInput::manualPause({a.id}),
        ReconnectInput::manualResume({a.id}),
        ReconnectInput::libraryCommitted(LibraryDocument({c}, {})),
        ReconnectInput::credentialsChanged({b.id}),
        ReconnectInput::attemptDeferred(attempts[0]),
        ReconnectInput::wake(),
        ReconnectInput::deadline(),
        ReconnectInput::mountStatusFailed(),
        ReconnectInput::operationsChanged(),
        ReconnectInput::stop(),
        failedWith(ReconnectAttempt{Uuid::random(), a, 1}, Reason::timedOut),
        ReconnectInput::accountRefused(a.id),
    };
    for (const auto& input : inputs) {
        EXPECT_TRUE(machine.handle(input, at(100), 0.5).empty()) << input.caseIndex();
        for (const Share& share : {a, b, c})
            EXPECT_EQ(machine.status(share.id), ReconnectStatus::off());
    }
    // Neither the deferral nor the unknown end has removed anything. After a stop both attempts
    // are still counted until their own ends arrive, which lets a caller wait for them.
    EXPECT_EQ(machine.running().size(), 2u);
    EXPECT_TRUE(machine.handle(mountedAs(attempts[0], mountOf(a)), at(101), 0.5).empty());
    // The matching end is taken off the list, without effects and without bringing the share back
    // to mounted.
    EXPECT_EQ(machine.running().size(), 1u);
    // The commit of C alone was ignored, so the library is the one from before the stop.
    EXPECT_EQ(machine.document(), LibraryDocument({a, b, c}, {}));
}

TEST(ReconnectStateMachine, ARepeatedTableReadChangesNothingUntilSomethingReallyChanges) {
    const Share a = machineShare("A", "srv-a"), b = machineShare("B", "srv-b");
    ReconnectStateMachine idle(LibraryDocument({a, b}, {}), {});
    idle.handle(ReconnectInput::networkAvailable(true), at(100), 0.5);
    // The first read is a real change: both shares are seen missing at 100 and due at 102. It has
    // to come before the snapshot of statuses and version below.
    ASSERT_EQ(schedulesIn(idle.handle(ReconnectInput::observed({}), at(100), 0.5)),
              std::vector{102.0});
    const auto statuses = idle.statuses();
    const std::uint64_t version = idle.statusVersion();

    // The poll finds the table as it was, before any deadline: nothing to do, nothing changed.
    for (const double time : {100.5, 101.0, 101.999}) {
        // The last of these times lies just before the deadline at 102. From there on the same
        // read starts attempts.
        SCOPED_TRACE(time);
        EXPECT_TRUE(idle.handle(ReconnectInput::observed({}), at(time), 0.5).empty());
        EXPECT_TRUE(idle.handle(ReconnectInput::wake(), at(time), 0.5).empty());
        EXPECT_EQ(idle.statusVersion(), version);
        EXPECT_EQ(idle.statuses(), statuses);
    }

    // Each real change, on its own copy of the idle machine, changes the version and what the
    // status of A becomes.
    struct Case {
        const char* what;
        ReconnectInput input;
        double time;
        // Two where the shares have become due, as A and B are on different servers, otherwise
        // none.
        std::size_t mounts;  // attempts started
        ReconnectStatus statusOfA;
    };
    // The second row is the point of the table: the records are those already known, but at 102
    // both shares are due, so the poll has to start them without waiting for the timer. In the
    // last row new credentials restart A's delay at 101, which moves its date from 102 to 103.
    const Case cases[] = {
        {"the table changes", ReconnectInput::observed({mountOf(a)}), 101, 0,
         ReconnectStatus::mounted()},
        {"the table is read as it was once A is due", ReconnectInput::observed({}), 102, 2,
         ReconnectStatus::reconnecting()},
        {"the timer fires", ReconnectInput::deadline(), 102.5, 2, ReconnectStatus::reconnecting()},
        {"the table cannot be read", ReconnectInput::mountStatusFailed(), 101, 0,
         ReconnectStatus::needsAttention(Reason::mountStatusUnavailable)},
        {"the network goes", ReconnectInput::networkAvailable(false), 101, 0,
         ReconnectStatus::waitingForNetwork()},
        {"A is paused", ReconnectInput::manualPause({a.id}), 101, 0, ReconnectStatus::paused()},
        {"A's credentials change", ReconnectInput::credentialsChanged({a.id}), 101, 0,
         ReconnectStatus::waiting(wallOffset + 103)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The copy takes the planned deadlines and the version along, so each row starts from the
        // same state and no row affects another.
        ReconnectStateMachine machine = idle;
        const auto effects = machine.handle(c.input, at(c.time), 0.5);
        EXPECT_EQ(mountsIn(effects).size(), c.mounts);
        EXPECT_NE(machine.statusVersion(), version);
        EXPECT_EQ(machine.status(a.id), c.statusOfA);
        EXPECT_NE(machine.statuses(), statuses);
    }
}

TEST(ReconnectStateMachine, AnUnchangedStatusVersionMeansUnchangedStatuses) {
    // A long random walk over every kind of input: whenever the version stays, so do all the
    // statuses; and a repeated table read does what a full planning pass does (it starts the
    // attempts that are due and announces the same schedule).
    const Share a = machineShare("A", "srv-a"), b = machineShare("B", "srv-a"),
                c = machineShare("C", "srv-c");
    // Keeps a share in the walk that is off whatever the table says.
    Share manual = machineShare("Manual", "srv-m");
    manual.autoReconnect = false;
    // A and B are on one server, so the walk also meets the rule of one attempt per server.
    const std::vector<Share> shares{a, b, c, manual};
    // Nothing mounted, one or two verified mounts, and a record of B's share under a different
    // account, which makes B ambiguous.
    const std::vector<std::vector<MountRecord>> tables{
        {}, {mountOf(a)}, {mountOf(a), mountOf(c)}, {record("srv-a", "B", "mallory", "/x")}};
    ReconnectStateMachine machine(LibraryDocument(shares, {}), {});
    // A fixed seed makes the walk the same on every run, so a reported step number can be reached
    // again.
    std::uint64_t seed = 12345;
    // A multiply-and-add generator on unsigned 64-bit numbers, where overflow wraps by definition.
    // The low bits of such a generator repeat quickly, so the upper ones are used.
    const auto next = [&seed](std::uint64_t n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % n;
    };
    double now = 0;
    std::vector<ReconnectAttempt> running;
    int repeatedReads = 0;
    std::size_t dueOnRepeatedRead = 0;
    for (int step = 0; step < 4000; ++step) {
        // Moves on by 0, 0.75, 1.5 or 2.25 s. Time never goes back, several inputs can share one
        // moment, and first delays of about 2 s run out within a few steps.
        now += static_cast<double>(next(4)) * 0.75;
        const Share& share = shares[next(shares.size())];
        // Stays a wake when the draw is 10, or when the end of an attempt is drawn while none is
        // running.
        ReconnectInput input = ReconnectInput::wake();
        switch (next(11)) {
            case 0:
                input = ReconnectInput::observed(tables[next(tables.size())]);
                break;
            case 1:
            case 2:
                // Feeds back the table the machine holds. If that is unknown, the empty table is
                // used, and the read is then no repetition for the machine although it is counted
                // here.
                input = ReconnectInput::observed(machine.mounts().value_or(tables[0]));
                ++repeatedReads;
                break;
            case 3:
                // Up in three of four draws, since little is planned while the network is down.
                input = ReconnectInput::networkAvailable(next(4) != 0);
                break;
            case 4:
                input = ReconnectInput::deadline();
                break;
            case 5:
                input = ReconnectInput::operationsChanged();
                break;
            case 6:
                input = next(2) ? ReconnectInput::manualPause({share.id})
                                : ReconnectInput::manualResume({share.id});
                break;
            case 7:
                input = ReconnectInput::credentialsChanged({share.id});
                break;
            case 8:
            case 9:
                if (!running.empty()) {
                    // A copy of an attempt that may be outdated by now, after a pause or new
                    // credentials. Its end then takes the path that makes the table unknown.
                    const ReconnectAttempt attempt = running[next(running.size())];
                    switch (next(4)) {
                        case 0:
                            input = mountedAs(attempt, mountOf(attempt.share));
                            break;
                        case 1:
                            input = failedWith(attempt, Reason::serverUnavailable);
                            break;
                        case 2:
                            input = failedWith(attempt, Reason::authentication);
                            break;
                        default:
                            input = ReconnectInput::attemptDeferred(attempt);
                            break;
                    }
                }
                break;
            default:
                break;
        }
        // Worked out before the input is handled, because handling it may change the table. It
        // also finds a random table that happens to equal the known one. The type test comes first
        // so that std::get cannot throw.
        const bool repeatedRead =
            std::holds_alternative<ReconnectInput::Observed>(input.value()) && machine.mounts() &&
            std::get<ReconnectInput::Observed>(input.value()).records == *machine.mounts();
        const auto before = machine.statuses();
        const std::uint64_t version = machine.statusVersion();
        // A copy told the same table under other identifiers reads it as changed, and so plans
        // in full; the mount states it works out are the same.
        ReconnectStateMachine full = machine;
        const auto effects = machine.handle(input, at(now), 0.5);
        // Checked in one direction only: a new version may come with equal statuses, but an
        // unchanged one must never hide a difference.
        if (machine.statusVersion() == version) {
            ASSERT_EQ(machine.statuses(), before) << "step " << step;
        }
        if (repeatedRead) {
            // The table is present here, since a repeated read requires it and the copy was made
            // before the input was handled. Only the identifiers are altered, so host, account and
            // path lead to the same mount states.
            std::vector<MountRecord> renamed = *full.mounts();
            for (MountRecord& item : renamed) item.identifier = "9:9";
            const auto planned = full.handle(ReconnectInput::observed(renamed), at(now), 0.5);
            ASSERT_EQ(shareIDsOf(mountsIn(effects)), shareIDsOf(mountsIn(planned)))
                << "step " << step;
            ASSERT_EQ(schedulesIn(effects), schedulesIn(planned)) << "step " << step;
            ASSERT_EQ(machine.statuses(), full.statuses()) << "step " << step;
            // Attempts begun by a read that brought no news. The count is checked at the end.
            dueOnRepeatedRead += mountsIn(effects).size();
        }
        for (const auto& attempt : mountsIn(effects)) running.push_back(attempt);
        // Follows the machine's own list, so an attempt that was cancelled but has not ended can
        // still be drawn, while one that ended or was deferred cannot.
        std::erase_if(running, [&](const ReconnectAttempt& attempt) {
            return !machine.running().contains(attempt.id);
        });
    }
    // Two of eleven draws repeat the table, about 727 in 4000 steps, so 500 leaves room and still
    // shows that the walk tested what it is meant to.
    EXPECT_GT(repeatedReads, 500);
    EXPECT_GT(dueOnRepeatedRead, 0u);  // the walk did reach attempts that a poll started
}

}  // namespace
}  // namespace drivlet
