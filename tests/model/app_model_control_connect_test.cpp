// Connect requests sent as raw lines over the model's control socket: the real coordinator,
// the real mount runs of the model and a mount service that records every call, can hold a
// mount until the test lets it go, and fails it when told to.

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/mount_failure.hpp"
#include "model/control_fixture.hpp"

namespace drivlet::testing {
namespace {

using platform::LogLevel;

// Carries a text of the test's choosing out of a failed table read, so the test can follow that
// text into the connect's answer.
struct MountTableError : Error {
    explicit MountTableError(std::string text) : Error(std::move(text)) {}
};

// A mount table in memory; a successful mount adds the share's record to it.
class RecordingMounts final : public MountServing {
  public:
    // One call of mount(), noted on entry: a mount that is held at the gate or fails afterwards is
    // counted as well.
    struct MountCall {
        std::string share;
        MountInteraction interaction;
    };

    // Replaces the whole table, records added by earlier mounts included.
    void setTable(std::vector<MountRecord> records) {
        std::lock_guard lock(mutex_);
        table_ = std::move(records);
    }
    // The error stays set, so each later read throws it again. A read already waiting at the gate
    // throws it too, because the gate comes before the check.
    void failReads(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        readError_ = std::move(error);
    }
    // Mounts of the share of that name fail with `error`.
    void failMounts(const std::string& name, std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        // Looked up by share name after the gate, so an error set while a mount is held still
        // reaches that mount. It stays in force for later mounts of that name.
        mountErrors_[name] = std::move(error);
    }
    // Preparing the mount folder of the share of that name fails with `error`.
    void failFolders(const std::string& name, std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        folderErrors_[name] = std::move(error);
    }
    // A mount that succeeds but leaves nothing in the table.
    void mountWithoutTrace() {
        std::lock_guard lock(mutex_);
        leaveNoTrace_ = true;
    }
    // Mounts wait until the test lets them go.
    void hold() { setHeld(mountGate_, true); }
    // Frees the calls that wait and leaves the gate open for those still to come, until hold()
    // closes it again.
    void letGo() { setHeld(mountGate_, false); }
    // Number of mounts stopped at the gate. Tests wait for it to become 1 before they go on, which
    // proves that the run has got as far as mount().
    int waiting() const { return waitingAt(mountGate_); }
    std::vector<MountCall> mountCalls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Table reads wait until the test lets them go.
    void holdReads() { setHeld(readGate_, true); }
    void letReadsGo() { setHeld(readGate_, false); }
    int readsWaiting() const { return waitingAt(readGate_); }

    std::vector<MountRecord> currentMounts(std::stop_token) override {
        // A unique_lock rather than a lock_guard, because waiting at the gate has to give the
        // mutex up.
        std::unique_lock lock(mutex_);
        // The gate comes first, so the read answers with the table or error in force when it is
        // let go, not when it was called.
        pass(lock, readGate_);
        if (readError_) std::rethrow_exception(readError_);
        return table_;
    }
    // This form takes no interaction and succeeds whatever was scripted; errors set by
    // failFolders() show in the overload below.
    void prepareDirectories(const std::vector<Share>&, std::stop_token) override {}
    void prepareDirectories(const std::vector<Share>& shares, MountInteraction,
                            std::stop_token) override {
        std::lock_guard lock(mutex_);
        // Shares are checked in the order given and the first with a scripted error ends the call,
        // so the rest are not looked at.
        for (const Share& share : shares)
            if (const auto error = folderErrors_.find(share.name); error != folderErrors_.end())
                std::rethrow_exception(error->second);
    }
    // A mount without a stated interaction is noted as manual, so an automatic entry in the calls
    // proves that the caller asked for it.
    MountRecord mount(const Share& share, std::stop_token stop) override {
        return mount(share, MountInteraction::manual, stop);
    }
    MountRecord mount(const Share& share, MountInteraction interaction, std::stop_token) override {
        std::unique_lock lock(mutex_);
        // Noted before the gate, so a test can read the interaction of a mount that is still held.
        calls_.push_back({share.name, interaction});
        pass(lock, mountGate_);
        // A failing mount leaves here, before the table is touched, so no record of it remains.
        if (const auto error = mountErrors_.find(share.name); error != mountErrors_.end())
            std::rethrow_exception(error->second);
        // The record is returned even when nothing is put in the table. Caller and table then
        // disagree, which is the case that mountWithoutTrace() sets up.
        MountRecord record = recordOf(share);
        if (!leaveNoTrace_) table_.push_back(record);
        return record;
    }
    // A connect has no reason to unmount or to test a connection, so both calls throw rather than
    // pass unnoticed.
    void unmount(const MountRecord&, bool, std::stop_token) override {
        throw std::logic_error("not used by a connect");
    }
    ConnectionTestResult testConnection(const Share&, const std::optional<SecretString>&,
                                        std::stop_token) override {
        throw std::logic_error("not used by a connect");
    }

  private:
    // Calls that wait while it is held.
    struct Gate {
        bool held = false;
        int waiting = 0;
    };
    // Opens or closes a gate. The mutex is released before the wake-up, so woken calls need not
    // wait for this one to let it go. All are woken because both gates share one condition
    // variable: a single wake-up could go to a call at the other gate, which would go back to
    // sleep.
    void setHeld(Gate& gate, bool held) {
        {
            std::lock_guard lock(mutex_);
            gate.held = held;
        }
        wake_.notify_all();
    }
    int waitingAt(const Gate& gate) const {
        std::lock_guard lock(mutex_);
        return gate.waiting;
    }
    // The caller must hold mutex_ through `lock`. The wait releases it, so setters, counters and
    // other calls go on meanwhile, and it is held again on return. With the gate open the count
    // rises and falls under one hold of the mutex, so waiting() does not show calls that pass
    // straight through. No stop token is looked at: a held call goes on when its gate opens.
    void pass(std::unique_lock<std::mutex>& lock, Gate& gate) {
        ++gate.waiting;
        wake_.wait(lock, [&] { return !gate.held; });
        --gate.waiting;
    }

    // Guards all the fields below, since the model's runs and the test body may use them at the
    // same time; mutable so that the const counters can lock it.
    mutable std::mutex mutex_;
    // Shared by both gates; each waiting call checks its own gate again when woken.
    std::condition_variable wake_;
    std::vector<MountRecord> table_;
    std::exception_ptr readError_;
    // Kept by share name. Finding an entry does not remove it, and an exception_ptr can be
    // rethrown any number of times, so repeated attempts fail alike.
    std::map<std::string, std::exception_ptr> mountErrors_;
    std::map<std::string, std::exception_ptr> folderErrors_;
    bool leaveNoTrace_ = false;
    Gate mountGate_;
    Gate readGate_;
    std::vector<MountCall> calls_;
};

// Builds the request text that goes over the socket as it is. Timeout and wait stay unset unless
// given, so connectLine("Media", std::nullopt, false) sets wait to false and leaves the timeout
// out.
std::string connectLine(const std::string& share, std::optional<double> timeout = std::nullopt,
                        std::optional<bool> wait = std::nullopt) {
    ControlRequest request;
    request.command = ControlCommand::connect;
    request.share = share;
    request.timeout = timeout;
    request.wait = wait;
    return ControlCodec::encodeLine(request);
}

class ConnectTest : public ControlModelTest {
  protected:
    // Swaps the recording mounts and the socket path into the fixture's services before the model
    // is made, as the services are moved into it. The control log is replaced afterwards, so that
    // tests can count its lines in `log`.
    ConnectTest() {
        AppModel::Services s = services();
        s.mounts = table;
        s.controlSocketURL = socketPath;
        model = AppModel::make(executor, std::move(s));
        model->controlLog = platform::UnifiedLog("local.pondrix.Pondrix", "control", log);
    }
    ~ConnectTest() override {
        // Both gates must open before the loop below: a run held at one of them could not end, and
        // operationTasks would stay filled through all 100 steps.
        table->letGo();
        table->letReadsGo();
        // Lets a mount run that outlived its request end before the model goes.
        for (int step = 0; step < 100 && !model->operationTasks.empty(); ++step) pass(0.2);
    }

    // A saved share with a saved password, in the library before start.
    Share savedShare(std::string name, std::string user = "alice", bool autoReconnect = false) {
        // The share lives on the server "nas" and is not in the library yet; a test passes it to
        // writeLibrary() before startAndLoad().
        Share share = makeShare(std::move(name), "nas", std::move(user), autoReconnect);
        // Passwords are kept by share id, so the entry has to be made after the share has its id.
        credentials->passwords[share.id] = "secret";
        return share;
    }

    // Gives the run at most 100 steps of 0.2, 20 seconds of the test's time, so a run that hangs
    // fails the test instead of blocking it. A failed ASSERT leaves this helper alone; the test
    // that called it continues.
    void waitUntilTheRunEnded() {
        for (int step = 0; step < 100 && !model->operationTasks.empty(); ++step) pass(0.2);
        ASSERT_TRUE(model->operationTasks.empty());
    }

    // Shared with the model, so a test can script and inspect the very mounts that the model uses.
    std::shared_ptr<RecordingMounts> table = std::make_shared<RecordingMounts>();
};

// --- Outcomes from the records and the run's per-share texts ---------------------------------

TEST_F(ConnectTest, AMountedShareAnswersAlreadyMountedAfterARefreshAndStartsNothing) {
    const Share media = savedShare("Media");
    writeLibrary({media});
    startAndLoad();
    table->setTable({recordOf(media)});  // mounted after the model's last look
    // The lower-case name finds the share saved as “Media”: names match without regard to case.
    const ControlResponse response = request(connectLine("media"));
    ASSERT_TRUE(response.ok) << response.error->message();
    EXPECT_EQ(response.result, ControlResult::alreadyMounted);
    ASSERT_TRUE(response.share.has_value());
    EXPECT_EQ(response.share->state, "mounted");
    EXPECT_TRUE(table->mountCalls().empty());
}

TEST_F(ConnectTest, AConnectMountsThroughTheAutomaticRunAndAnswersMountedOnceItEnded) {
    const Share media = savedShare("Media");
    writeLibrary({media});
    startAndLoad();
    // The target is the share's id here, where other tests give its name; a connect takes either.
    const ControlResponse response = request(connectLine(media.id.text()));
    ASSERT_TRUE(response.ok) << response.error->message();
    EXPECT_EQ(response.result, ControlResult::mounted);
    ASSERT_TRUE(response.share.has_value());
    EXPECT_EQ(response.share->state, "mounted");
    EXPECT_EQ(response.share->mountPath, recordOf(media).path);
    const auto calls = table->mountCalls();
    ASSERT_EQ(calls.size(), 1u);
    // A connect counts as unattended even though someone asked for it, so the mount must run as
    // automatic.
    EXPECT_EQ(calls[0].interaction, MountInteraction::automatic);
    EXPECT_EQ(log->count(LogLevel::info, "control connect -> mounted"), 1u);
}

TEST_F(ConnectTest, ARecordWithoutAnAccountIsNotConfirmedSoTheRunStartsAndJudgesIt) {
    const Share media = savedShare("Media");
    writeLibrary({media});
    MountRecord anonymous = recordOf(media);
    // The record is that of the share in all but the account, so the missing user name alone keeps
    // it from being confirmed.
    anonymous.username.reset();
    table->setTable({anonymous});
    startAndLoad();
    const ControlResponse response = request(connectLine("Media"));
    ASSERT_TRUE(response.error.has_value());
    EXPECT_EQ(response.error->code(), ControlErrorCode::mountFailed);
    // The run's own check refused the unverifiable volume.
    EXPECT_EQ(response.error->reason(), "ambiguous_mount");
    EXPECT_EQ(response.error->message(), model->operationErrors->at(media.id));
    // The refusal came before the mount itself: mount() was not reached.
    EXPECT_TRUE(table->mountCalls().empty());
}

TEST_F(ConnectTest, WithoutWaitingTheConnectAnswersAcceptedWithTheStateOfThatMoment) {
    const Share media = savedShare("Media");
    writeLibrary({media});
    startAndLoad();
    // With the mount held the share cannot get past "connecting" before the answer is made, so the
    // state checked below does not depend on timing.
    table->hold();
    const ControlResponse response = request(connectLine("Media", std::nullopt, false));
    ASSERT_TRUE(response.ok) << response.error->message();
    EXPECT_EQ(response.result, ControlResult::accepted);
    ASSERT_TRUE(response.share.has_value());
    EXPECT_EQ(response.share->state, "connecting");
    EXPECT_FALSE(response.share->mounted);

    // The answer may arrive before the run gets to mount(), so the test waits for it there before
    // opening the gate.
    ASSERT_TRUE(executor.runUntil([&] { return table->waiting() == 1; }));
    table->letGo();
    waitUntilTheRunEnded();
    EXPECT_TRUE(model->hasConfirmedMount(media));
}

TEST_F(ConnectTest, AConnectWaitsForAMenuMountOfTheShareAndDoesNotMountASecondTime) {
    const Share media = savedShare("Media");
    writeLibrary({media});
    startAndLoad();
    table->hold();
    std::vector<PreparedMount> prepared = model->prepareMounts({media});
    ASSERT_EQ(prepared.size(), 1u);
    model->runOperation(model->performManualMounts(std::move(prepared)));
    // The menu's mount must be under way before the connect is sent, or the connect might start
    // the mount itself.
    ASSERT_TRUE(executor.runUntil([&] { return table->waiting() == 1; }));

    // The timeout of 20 is far longer than the 3 that pass below, so the missing answer shows a
    // connect that waits, not one that timed out.
    auto answer = send(connectLine("Media", 20));
    pass(3.0);
    EXPECT_FALSE(isReady(answer));
    table->letGo();
    const ControlResponse response = decoded(drive(answer));
    ASSERT_TRUE(response.ok) << response.error->message();
    EXPECT_EQ(response.result, ControlResult::mounted);
    const auto calls = table->mountCalls();
    ASSERT_EQ(calls.size(), 1u);
    // The one call is the menu's own, so the connect reported "mounted" from a mount it did not
    // start.
    EXPECT_EQ(calls[0].interaction, MountInteraction::manual);
}

// --- One sign-in at a time ---------------------------------------------------------------------

TEST_F(ConnectTest, EightLinksToAShareWhosePasswordIsRefusedSignInOnceAndNotAgainByThemselves) {
    // Automatic reconnection is on, so a second sign-in could come from the model itself as well
    // as from one of the links.
    const Share media = savedShare("Media", "alice", true);
    writeLibrary({media});
    startAndLoad();
    lifecycle->handler(ReconnectLifecycleEvent::network(true));
    // Held before the first link, so the mount cannot fail and end while the other links are still
    // arriving.
    table->hold();
    table->failMounts("Media", std::make_exception_ptr(MountFailure(
                                   ConnectionEventReason::authentication,
                                   "The server did not accept this account and password.")));
    for (int link = 0; link < 8; ++link) model->handleControlURL("drivlet://connect?share=Media");
    ASSERT_TRUE(executor.runUntil([&] { return table->waiting() == 1; }));
    // Lets the remaining links reach the running mount before it is let go; a link that came after
    // its end could start another.
    pass(1.0);
    table->letGo();
    waitUntilTheRunEnded();
    for (int step = 0; step < 50 && log->lines().size() < 8; ++step) pass(0.2);
    // The first link started the mount; the seven that found it under way answer with its
    // outcome.
    EXPECT_EQ(log->count(LogLevel::info, "control URL connect -> accepted"), 1u);
    // Eight links give eight log lines: one accepted and seven failed.
    EXPECT_EQ(log->count(LogLevel::notice, "control URL connect -> mount_failed"), 7u);
    // The refused password is not tried again unattended.
    pass(30.0);
    EXPECT_EQ(table->mountCalls().size(), 1u);
    EXPECT_EQ(model->reconnection->statuses->at(media.id),
              ReconnectStatus::needsAttention(ConnectionEventReason::authentication));
}

TEST_F(ConnectTest, AConnectThatFindsAnAutomaticAttemptUnderWayAnswersWithItsOutcome) {
    const Share media = savedShare("Media", "alice", true);
    writeLibrary({media});
    startAndLoad();
    table->hold();
    table->failMounts("Media",
                      std::make_exception_ptr(MountFailure(ConnectionEventReason::serverUnavailable,
                                                           "Could not reach the SMB server.")));
    lifecycle->handler(ReconnectLifecycleEvent::network(true));
    // The share's first attempt is due about two seconds after it was seen missing.
    for (int step = 0; step < 50 && table->waiting() == 0; ++step) pass(0.2);
    ASSERT_EQ(table->waiting(), 1);
    // Confirms that the held mount is the reconnection's own, before the connect is sent.
    ASSERT_EQ(table->mountCalls().at(0).interaction, MountInteraction::automatic);

    auto answer = send(connectLine("Media", 20));
    pass(1.0);
    EXPECT_FALSE(isReady(answer));
    table->letGo();
    // The connect notices the end at its next look, a poll interval later. A mount of its own
    // would come before its answer; the share's next automatic attempt may come after it, on a
    // slow machine, so the mounts are counted when the answer is in.
    std::size_t mountsWhenAnswered = 0;
    // Notes the number of mounts at each check, just before asking whether the answer is in. The
    // value that remains belongs to the check that first saw the answer, so later attempts do not
    // count.
    const auto answered = [&] {
        mountsWhenAnswered = table->mountCalls().size();
        return isReady(answer);
    };
    // Time moves one poll interval a round, for five rounds at most, and stops as soon as the
    // answer is in. A longer jump could bring on the share's next automatic attempt.
    for (int step = 0; step < 5; ++step) {
        if (executor.runUntil(answered, 2.0)) break;
        executor.advance(model->controlPollInterval);
    }
    ASSERT_TRUE(isReady(answer));
    const ControlResponse response = decoded(answer.get());
    ASSERT_TRUE(response.error.has_value());
    EXPECT_EQ(response.error->code(), ControlErrorCode::mountFailed);
    EXPECT_EQ(response.error->message(), "Could not reach the SMB server.");
    EXPECT_EQ(response.error->reason(), "server_unavailable");
    EXPECT_EQ(mountsWhenAnswered, 1u);
}

TEST_F(ConnectTest, AClientThatHangsUpBeforeTheMountStartsGetsNothingStarted) {
    const Share media = savedShare("Media");
    writeLibrary({media});
    startAndLoad();
    // Held after loading has finished, so the single waiting read counted below is the connect's.
    table->holdReads();
    {
        // A bare socket instead of send(), because the test has to choose the moment of hanging
        // up: the descriptor closes at the end of this block.
        platform::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies the path without its terminating zero, which the zeroed address supplies. This
        // needs a socketPath shorter than sun_path.
        std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
        ASSERT_EQ(
            ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
            0);
        const std::string line = connectLine("Media");
        // MSG_NOSIGNAL makes a closed peer show as a failed send; otherwise SIGPIPE could end the
        // whole test program.
        ASSERT_EQ(::send(client.get(), line.data(), line.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(line.size()));
        // The connect reads the mount table before anything else; the client goes meanwhile.
        ASSERT_TRUE(executor.runUntil([&] { return table->readsWaiting() == 1; }));
    }
    // Gives the model time to notice the hang-up while the read is still held. Letting the read go
    // first would leave open whether the mount started before the client was known to be gone.
    pass(1.0);
    table->letReadsGo();
    // Time in which a mount would have started, so that the empty lists below mean something.
    pass(5.0);
    EXPECT_TRUE(table->mountCalls().empty());
    EXPECT_TRUE(model->operationTasks.empty());
}

// Each row a small fixture of its own; every failure carries the share's status.
TEST_F(ConnectTest, FailedMountsAnswerMountFailedWithTheTextAndReasonOfTheRun) {
    // One failing share: the error scripted for it, and the message and reason its connect must
    // answer with.
    struct Case {
        std::string name;
        std::string user;
        std::exception_ptr mountError;
        std::string expectedMessage;
        std::string expectedReason;
        // Fails while the mount folder is prepared instead, and the mount never starts.
        bool inFolderPreparation = false;
    };
    const std::string helperOff =
        "Turn on Mount folder helper in Drivlet Settings to mount this share under /Volumes, or "
        "give the share a Custom location.";
    // The rows show three treatments of the run's text. Missing passwords, a locked keychain and a
    // password needing a manual connection are answered with advice naming the share. Other texts
    // pass through with the account replaced, as plain text even inside a word: for bob, "bobby's"
    // becomes "<user>by's", and "CORP\alice" goes as a whole. Failures in folder preparation keep
    // their own text, although their reason is the same authorization_required as that of “Scans”.
    const std::vector<Case> cases = {
        {"Media", "alice",
         std::make_exception_ptr(
             MountFailure(ConnectionEventReason::credentialsUnavailable, "No password.")),
         "No password is saved for “Media”. In Drivlet, choose Edit… on “Media” and enter its "
         "password under Password, then try again.",
         "credentials_unavailable"},
        {"Photos", "alice",
         std::make_exception_ptr(MountFailure(ConnectionEventReason::keychainLocked, "Locked.")),
         "Open Drivlet on this computer and mount “Photos” once manually, then try again.",
         "keychain_locked"},
        {"Work", "CORP\\alice",
         std::make_exception_ptr(MountFailure(ConnectionEventReason::authentication,
                                              "Login failed for CORP\\alice at nas.")),
         "Login failed for <user> at nas.", "authentication"},
        {"Music", "bob",
         std::make_exception_ptr(
             MountFailure(ConnectionEventReason::serverUnavailable, "bobby's server is away.")),
         "<user>by's server is away.", "server_unavailable"},
        // A password the connect may not read unattended: the window may ask for it.
        {"Scans", "alice",
         std::make_exception_ptr(MountFailure(ConnectionEventReason::authorizationRequired,
                                              "This credential store requires a manual "
                                              "connection.")),
         "Open Drivlet on this computer and mount “Scans” once manually, then try again.",
         "authorization_required"},
        // A mount folder the helper may not make: the window could not make it either.
        {"Files", "alice",
         std::make_exception_ptr(
             MountFailure(ConnectionEventReason::authorizationRequired, helperOff)),
         helperOff, "authorization_required", true},
        {"Drop", "alice",
         std::make_exception_ptr(MountFailure(ConnectionEventReason::authorizationRequired,
                                              "Mount folder helper did not respond. Check that "
                                              "it is enabled in Drivlet Settings.")),
         "Mount folder helper did not respond. Check that it is enabled in Drivlet Settings.",
         "authorization_required", true},
    };
    std::vector<Share> shares;
    std::size_t mountsExpected = 0;
    for (const Case& c : cases) {
        // All shares go into one library and each error is tied to a name, so one row's failure
        // does not touch the next.
        shares.push_back(savedShare(c.name, c.user));
        if (c.inFolderPreparation) {
            table->failFolders(c.name, c.mountError);
        } else {
            table->failMounts(c.name, c.mountError);
            // Counts the rows that get as far as mount(): five of the seven, since “Files” and
            // “Drop” fail in folder preparation.
            ++mountsExpected;
        }
    }
    writeLibrary(shares);
    startAndLoad();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ControlResponse response = request(connectLine(c.name));
        ASSERT_TRUE(response.error.has_value());
        EXPECT_EQ(response.error->code(), ControlErrorCode::mountFailed);
        EXPECT_EQ(response.error->message(), c.expectedMessage);
        EXPECT_EQ(response.error->reason(), c.expectedReason);
        ASSERT_TRUE(response.share.has_value());
        EXPECT_EQ(response.share->name, c.name);
        EXPECT_FALSE(response.share->mounted);
        // The share's own error says the same as the answer.
        ASSERT_TRUE(response.share->lastError.has_value());
        // The exact text is compared for the folder rows; for the mount rows it is enough here
        // that the share has an error.
        if (c.inFolderPreparation) {
            EXPECT_EQ(*response.share->lastError, c.expectedMessage);
        }
    }
    EXPECT_EQ(table->mountCalls().size(), mountsExpected);
}

TEST_F(ConnectTest, AnUnreadableMountTableAnswersItsTextRedactedForEveryAccount) {
    const Share media = savedShare("Media", "alice");
    // The account bob belongs to “Docs”, which the request does not name, yet it must be redacted
    // as well.
    writeLibrary({media, savedShare("Docs", "bob")});
    startAndLoad();
    // Set after loading, so it is the connect's own look at the table that fails.
    table->failReads(std::make_exception_ptr(MountTableError("alice, bob and bobby cannot look")));
    const ControlResponse response = request(connectLine("Media"));
    ASSERT_TRUE(response.error.has_value());
    EXPECT_EQ(response.error->code(), ControlErrorCode::mountFailed);
    EXPECT_EQ(response.error->message(),
              "Mount status is unavailable: <user>, <user> and <user>by cannot look");
    EXPECT_EQ(response.error->reason(), "mount_status_unavailable");
    // The share was found in the library, so its status comes along even though the table could
    // not be read.
    EXPECT_TRUE(response.share.has_value());
    EXPECT_TRUE(table->mountCalls().empty());
}

TEST_F(ConnectTest, AMountThatLeavesNoRecordCannotBeConfirmed) {
    const Share media = savedShare("Media");
    writeLibrary({media});
    startAndLoad();
    // mount() still returns a record, so this passes only if the model confirms a mount from the
    // table and not from that return value.
    table->mountWithoutTrace();
    const ControlResponse response = request(connectLine("Media"));
    ASSERT_TRUE(response.error.has_value());
    EXPECT_EQ(response.error->code(), ControlErrorCode::mountFailed);
    EXPECT_EQ(response.error->message(), "Drivlet could not confirm the share was mounted.");
    EXPECT_EQ(response.error->reason(), "unknown");
    EXPECT_TRUE(response.share.has_value());
}

// --- Refusals and waits ----------------------------------------------------------------------

TEST_F(ConnectTest, TargetsThatNameNoOrSeveralSharesAnswerWithoutAShareStatus) {
    // A saved library never holds two shares of one name; a library set in memory may.
    const Share one(Uuid::random(), "Twin", "nas", "Twin", "alice", "Twin", false);
    const Share two(Uuid::random(), "Twin", "files", "Twin", "alice", "Twin 2", false);
    startAndLoad();
    // Set after loading and straight in memory, which goes round the saved file and its rule of
    // unique names.
    model->library.set(LibraryDocument({one, two, savedShare("Media")}, {}));

    const ControlResponse missing = request(connectLine("Nobody"));
    ASSERT_TRUE(missing.error.has_value());
    EXPECT_EQ(missing.error->code(), ControlErrorCode::shareNotFound);
    EXPECT_EQ(missing.error->message(), "No saved share matches “Nobody”.");
    EXPECT_FALSE(missing.share.has_value());

    // Matches both shares, as case is ignored. They differ in id and server, so the answer lists
    // their ids, in library order, for the caller to choose from.
    const ControlResponse ambiguous = request(connectLine("twin"));
    ASSERT_TRUE(ambiguous.error.has_value());
    EXPECT_EQ(ambiguous.error->code(), ControlErrorCode::shareAmbiguous);
    EXPECT_EQ(ambiguous.error->candidates(),
              (std::vector<std::string>{one.id.text(), two.id.text()}));
    EXPECT_FALSE(ambiguous.share.has_value());
    EXPECT_TRUE(table->mountCalls().empty());
}

TEST_F(ConnectTest, DuringAnUpdateAConnectIsRefusedWhileStatusIsStillServed) {
    const Share media = savedShare("Media", "alice");
    writeLibrary({media});
    startAndLoad();
    // Set once the library is loaded, so the refusal comes from the update alone and the share can
    // still be found and reported.
    model->isInstallingUpdate.set(true);
    const ControlResponse response = request(connectLine("Media"));
    ASSERT_TRUE(response.error.has_value());
    EXPECT_EQ(response.error->code(), ControlErrorCode::updateInstalling);
    EXPECT_EQ(response.error->message(),
              "An app update is being installed. Try again once Drivlet has restarted.");
    EXPECT_FALSE(response.error->reason().has_value());
    ASSERT_TRUE(response.share.has_value());
    EXPECT_EQ(response.share->name, "Media");
    // A status request sent right after the refusal, with the flag still set, must succeed.
    EXPECT_TRUE(request("{\"command\":\"status\",\"schema\":1}\n").ok);
    EXPECT_TRUE(table->mountCalls().empty());
}

TEST_F(ConnectTest, TheDeadlinePassingWhileTheMountRunsAnswersTimeoutAndTheMountGoesOn) {
    const Share media = savedShare("Media", "alice");
    writeLibrary({media});
    startAndLoad();
    // The gate stays closed past the deadline, so the mount cannot end first and turn the timeout
    // into a success.
    table->hold();
    const double sent = executor.clock().now();
    const ControlResponse response = request(connectLine("Media", 3));
    ASSERT_TRUE(response.error.has_value());
    EXPECT_EQ(response.error->code(), ControlErrorCode::timeout);
    EXPECT_EQ(response.error->message(),
              "Timed out waiting for “Media”. The connection attempt continues in Drivlet.");
    ASSERT_TRUE(response.share.has_value());
    EXPECT_EQ(response.share->state, "connecting");
    // Answered at the request's deadline, not at the end of the drive: virtual time moves on
    // while the request and the answer cross the real socket, so a loaded machine adds a few
    // tenths of a second.
    EXPECT_GE(executor.clock().now() - sent, 3.0 - 1e-9);
    EXPECT_LT(executor.clock().now() - sent, 6.0);

    table->letGo();
    waitUntilTheRunEnded();
    EXPECT_TRUE(model->hasConfirmedMount(media));
    // The timeout ended the wait alone: the same single mount went on and was confirmed.
    EXPECT_EQ(table->mountCalls().size(), 1u);
}

TEST_F(ConnectTest, AnOperationHoldingTheShareUntilTheDeadlineAnswersTimeout) {
    const Share media = savedShare("Media", "alice");
    writeLibrary({media});
    startAndLoad();
    // Takes the share's key as an unmount would, so the connect cannot begin a mount of its own
    // and waits until its 2 seconds are up.
    const auto lease = model->operationCoordinator->acquire({model->operationKey(media)},
                                                            MountOperationKind::normalUnmount);
    ASSERT_TRUE(lease.has_value());
    const ControlResponse response = request(connectLine("Media", 2));
    ASSERT_TRUE(response.error.has_value());
    EXPECT_EQ(response.error->code(), ControlErrorCode::timeout);
    ASSERT_TRUE(response.share.has_value());
    EXPECT_EQ(response.share->state, "connecting");
    EXPECT_TRUE(table->mountCalls().empty());
    // Given back after the answer, since an earlier release would let the connect mount the share.
    model->operationCoordinator->release(*lease);
}

TEST_F(ConnectTest, AShareThatLeavesTheLibraryWhileTheConnectWaitsIsNoLongerSaved) {
    const Share media = savedShare("Media", "alice");
    writeLibrary({media});
    startAndLoad();
    // The lease keeps the connect waiting after it has found the share, which leaves time to
    // change the library under it.
    const auto lease = model->operationCoordinator->acquire({model->operationKey(media)},
                                                            MountOperationKind::connectionTest);
    ASSERT_TRUE(lease.has_value());
    auto answer = send(connectLine("Media", 20));
    pass(2.0);
    EXPECT_FALSE(isReady(answer));
    // The library is emptied before the lease is released. In the other order the connect could
    // start the mount while the share was still saved.
    model->library.set(LibraryDocument());
    model->operationCoordinator->release(*lease);
    const ControlResponse response = decoded(drive(answer));
    ASSERT_TRUE(response.error.has_value());
    EXPECT_EQ(response.error->code(), ControlErrorCode::shareNotFound);
    // The name comes from the share found at the start, and the wording differs from that for a
    // target that matched nothing.
    EXPECT_EQ(response.error->message(), "“Media” is no longer saved.");
    EXPECT_FALSE(response.share.has_value());
}

TEST_F(ConnectTest, AControlURLStartsAConnectWithoutWaitingAndLogsAccepted) {
    const Share media = savedShare("Media");
    writeLibrary({media});
    startAndLoad();
    table->hold();
    model->handleControlURL("drivlet://connect?share=Media");
    // Waits up to 50 steps of 0.2 for the first log line. The mount is held all the while, so the
    // line can only come from a connect that did not wait for it.
    for (int step = 0; step < 50 && log->lines().empty(); ++step) pass(0.2);
    EXPECT_EQ(log->count(LogLevel::info, "control URL connect -> accepted"), 1u);
    ASSERT_TRUE(executor.runUntil([&] { return table->waiting() == 1; }));
    table->letGo();
    waitUntilTheRunEnded();
    EXPECT_TRUE(model->hasConfirmedMount(media));
}

}  // namespace
}  // namespace drivlet::testing
