// Control requests answered by the model over its real control socket: the waits until the
// model is ready, the status answer and the share status in it, account redaction, the control
// URL, and the control server's start and stop with the model.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "control/server/control_server.hpp"
#include "library/file_library_store.hpp"
#include "library/library_document_codec.hpp"
#include "model/control_fixture.hpp"
#include "model/redact_account_names.hpp"

namespace drivlet::testing {
namespace {

using platform::LogLevel;

// A status request as one line of the control protocol, newline included. It carries no timeout,
// so tests that need a known deadline spell out their own line with one.
const std::string kStatus = "{\"command\":\"status\",\"schema\":1}\n";

// Goes through the codec, so share names are encoded as the protocol wants them. With no timeout
// given, the field of the request stays empty. The calls below keep wait at true, so what they see
// is a connect that stays for its outcome.
std::string connectRequestLine(const std::string& share,
                               std::optional<double> timeout = std::nullopt, bool wait = true) {
    ControlRequest request;
    request.command = ControlCommand::connect;
    request.share = share;
    request.timeout = timeout;
    request.wait = wait;
    return ControlCodec::encodeLine(request);
}

// Lets a test choose the exact words with which a read of the mount table fails. The redaction
// test puts account names into them and looks for what is left in the status answer.
struct ControlMountTableError : Error {
    explicit ControlMountTableError(std::string text) : Error(std::move(text)) {}
};

// --- Waiting until the model is ready --------------------------------------------------------

TEST_F(ControlModelTest, StatusWaitsForTheLoadAndTheFirstObservationThenAnswers) {
    const Share share = makeShare("Media");
    writeLibrary({share});
    // The hold comes before start(), so the load cannot finish before the test has looked at the
    // model in its loading state.
    held->hold();
    model->start();
    // The timeout of 10 outlasts the 3 seconds of holding below. Together with the last check,
    // that the clock is still under 10, it shows that readiness ended the wait and not the
    // deadline.
    auto answer = send("{\"command\":\"status\",\"schema\":1,\"timeout\":10}\n");
    pass(3.0);
    EXPECT_FALSE(isReady(answer));
    EXPECT_TRUE(model->isLoading.value());

    held->letGo();
    const ControlResponse response = decoded(drive(answer));
    EXPECT_TRUE(response.ok);
    ASSERT_TRUE(response.shares.has_value());
    ASSERT_EQ(response.shares->size(), 1u);
    EXPECT_EQ(response.shares->front().name, "Media");
    EXPECT_LT(executor.clock().now(), 10.0);
}

TEST_F(ControlModelTest, AWaitingRequestIsAnsweredOnceTheModelIsReadyNotAtItsNextStep) {
    writeLibrary({makeShare("Media")});
    // A step far longer than the whole test: only the model becoming ready can end the wait.
    model->controlPollInterval = 20;
    held->hold();
    model->start();
    auto answer = send(kStatus);
    // Gives the request time to reach the model and begin its wait. Were the hold lifted at once,
    // the model could be ready before the request arrived, and nothing would have waited.
    pass(1.0);
    EXPECT_FALSE(isReady(answer));
    const double before = executor.clock().now();

    held->letGo();
    ASSERT_TRUE(executor.runUntil([&] { return isReady(answer); }, 10.0));
    // Comparing doubles exactly is right here: both are readings of a virtual clock that must not
    // have moved. A wait that polled would have moved it by the step of 20, from about 1 to about
    // 21.
    EXPECT_EQ(executor.clock().now(), before) << "the answer waited for virtual time to pass";
    const ControlResponse response = decoded(answer.get());
    EXPECT_TRUE(response.ok);
    ASSERT_TRUE(response.shares.has_value());
    EXPECT_EQ(response.shares->size(), 1u);
}

// The model stays held through both cases, so each request runs into its own deadline of 2
// seconds. The two commands report this differently: status says the app is unavailable, connect
// says it timed out.
TEST_F(ControlModelTest, RequestsThatOutwaitTheStartAnswerAtTheirDeadline) {
    writeLibrary({makeShare("Media")});
    held->hold();
    model->start();

    struct Case {
        std::string line;
        ControlErrorCode code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"{\"command\":\"status\",\"schema\":1,\"timeout\":2}\n", ControlErrorCode::appUnavailable,
         "Drivlet is still starting."},
        {connectRequestLine("Media", 2), ControlErrorCode::timeout,
         "Drivlet did not finish starting in time."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Taken anew for each case, because the virtual clock runs on: the second request is sent
        // at 2 seconds or later. The tolerance of 1e-9 below allows for rounding when two readings
        // are subtracted.
        const double sent = executor.clock().now();
        const ControlResponse response = request(c.line);
        EXPECT_FALSE(response.ok);
        ASSERT_TRUE(response.error.has_value());
        EXPECT_EQ(response.error->code(), c.code);
        EXPECT_EQ(response.error->message(), c.message);
        EXPECT_FALSE(response.error->reason().has_value());
        // A connect that times out while the model is still starting names no share. One that
        // times out later, waiting for a known share, does carry it, as the test of cancelled
        // waits shows.
        EXPECT_FALSE(response.share.has_value());
        const double waited = executor.clock().now() - sent;
        // At the deadline, give or take the virtual time that passes while the request and
        // its answer cross the real socket on a loaded machine.
        EXPECT_GE(waited, 2.0 - 1e-9);
        EXPECT_LT(waited, 5.0);
    }
    held->letGo();
}

TEST_F(ControlModelTest, ARequestOfAModelThatWentAwayAnswersThatDrivletIsQuitting) {
    held->hold();
    model->start();
    // The request has to be waiting already when the model goes away. The order after that
    // matters: stop the model, lift the hold, let the held work drain, and then drop the test's
    // reference, so that no held work is left over when the wait finds its model gone.
    auto answer = send(kStatus);
    pass(1.0);
    model->stop();
    held->letGo();
    executor.runUntil([&] { return held->waiting() == 0; });
    model.reset();
    // The answer still comes back over the socket although the model it was meant for no longer
    // exists.
    const ControlResponse response = decoded(drive(answer));
    ASSERT_TRUE(response.error.has_value());
    EXPECT_EQ(response.error->code(), ControlErrorCode::appUnavailable);
    EXPECT_EQ(response.error->message(), "Drivlet is quitting.");
    // Puts a model back into the fixture's member, which has been null since the reset.
    model = AppModel::make(executor, services());
}

// Cancelling does not make either wait vanish without a result. The coroutine goes on after its
// co_await and stores what it got: false from the wait for readiness, and a timeout answer from
// the connect.
TEST_F(ControlModelTest, ACancelledWaitEndsAsAtItsDeadline) {
    const Share media = makeShare("Media");
    writeLibrary({media});
    // Not ready yet: the wait for the model is cut short.
    held->hold();
    model->start();
    // The outer optional tells whether the wait has ended at all, the bool inside how it ended. It
    // is shared because the coroutine writes it while the test polls it.
    auto ready = std::make_shared<std::optional<bool>>();
    // The model and the result are parameters, not captures. Parameters are copied into the
    // coroutine's frame and live as long as it does, while captures would live in the lambda
    // object.
    auto waitBody = [](std::shared_ptr<AppModel> m,
                       std::shared_ptr<std::optional<bool>> out) -> Task<> {
        auto waiting = m->waitUntilReady(30);
        *out = co_await waiting;
    };
    TaskHandle waitHandle = spawn(executor, waitBody(model, ready));
    pass(1.0);
    EXPECT_FALSE(ready->has_value());
    waitHandle.cancel();
    ASSERT_TRUE(waitFor([&] { return ready->has_value(); }));
    EXPECT_FALSE(**ready);
    // The wait was given 30 seconds and cancelled after about 1, so ending before 2 shows that the
    // cancel ended it.
    EXPECT_LT(executor.clock().now(), 2.0);
    held->letGo();
    // Both conditions must hold before the second half. A connect sent earlier would be waiting
    // for the model to be ready, and the cancel would hit that wait instead of the one for the
    // share.
    ASSERT_TRUE(waitFor([&] { return !model->isLoading.value() && model->hasObservedMounts; }));

    // Ready, but another operation owns the share: the connect's wait is cut short and answers
    // as at its deadline.
    const auto lease = model->operationCoordinator->acquire({model->operationKey(media)},
                                                            MountOperationKind::normalUnmount);
    // While this lease is held, the connect below cannot take the share and has to wait. It is
    // released at the end of the test.
    ASSERT_TRUE(lease.has_value());
    auto answer = std::make_shared<std::optional<ControlResponse>>();
    auto connectBody = [](std::shared_ptr<AppModel> m, double deadline,
                          std::shared_ptr<std::optional<ControlResponse>> out) -> Task<> {
        // The deadline is a point on the virtual clock and not a length of time, which is why the
        // caller passes now() + 30.
        auto connecting = m->controlConnect("Media", true, deadline);
        *out = co_await connecting;
    };
    TaskHandle connectHandle =
        spawn(executor, connectBody(model, executor.clock().now() + 30, answer));
    pass(1.0);
    EXPECT_FALSE(answer->has_value());
    const double cancelled = executor.clock().now();
    connectHandle.cancel();
    ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
    ASSERT_TRUE((*answer)->error.has_value());
    EXPECT_EQ((*answer)->error->code(), ControlErrorCode::timeout);
    EXPECT_EQ((*answer)->error->message(),
              "Timed out waiting for “Media”. The connection attempt continues in Drivlet.");
    ASSERT_TRUE((*answer)->share.has_value());
    // The owner is an unmount, yet the state reads "connecting": the share status uses that word
    // for other owners too, as the test of share states below spells out.
    EXPECT_EQ((*answer)->share->state, "connecting");
    // The answer came without virtual time passing, so it was the cancel and not the deadline 29
    // seconds later that produced it.
    EXPECT_EQ(executor.clock().now(), cancelled);
    model->operationCoordinator->release(*lease);
}

// --- Status ----------------------------------------------------------------------------------

TEST_F(ControlModelTest, StatusOfAnEmptyLibraryListsNoSharesAndStillNamesEveryField) {
    // Bundle info without a version is what makes app_version null in the answer.
    model->mainBundleInfo = [] { return json::Json::object(); };
    startAndLoad();
    auto answer = send(kStatus);
    // Searches the raw line instead of decoding it, since the point is that empty fields are
    // written out as null and not left out.
    const std::string line = drive(answer);
    EXPECT_NE(line.find("\"shares\":[]"), std::string::npos) << line;
    EXPECT_NE(line.find("\"app_version\":null"), std::string::npos) << line;
    EXPECT_NE(line.find("\"mount_status_error\":null"), std::string::npos) << line;
    EXPECT_NE(line.find("\"ok\":true"), std::string::npos) << line;
}

TEST_F(ControlModelTest, StatusCarriesTheBundleVersionOnlyWhenItIsText) {
    startAndLoad();
    // A version that is a number counts as none: 3 is not turned into the text "3".
    const std::vector<std::pair<json::Json, std::optional<std::string>>> cases = {
        {{{"CFBundleShortVersionString", "2.4.1"}}, "2.4.1"},
        {{{"CFBundleShortVersionString", 3}}, std::nullopt},
        {json::Json::object(), std::nullopt},
    };
    for (const auto& [info, version] : cases) {
        SCOPED_TRACE(info.dump());
        // Copies the value, so the function the model keeps does not refer to the loop's element.
        // The model is not restarted between the cases, so each status request has to read the
        // bundle info afresh to pass.
        model->mainBundleInfo = [info = info] { return info; };
        EXPECT_EQ(request(kStatus).appVersion, version);
    }
}

TEST_F(ControlModelTest, StatusListsEveryShareInLibraryOrderWithItsState) {
    Share media = makeShare("Media", "nas", "alice");
    Share backup = makeShare("Backup", "nas", "bob", true);
    Share docs = makeShare("Docs", "files", "CORP\\carol");
    writeLibrary({media, backup, docs});
    // Each share is set up to show a different state. Media is in the mount table and becomes
    // "mounted", Docs is owned by a manual mount and becomes "connecting", and Backup has a retry
    // pending and becomes "waiting".
    mounts->setTable({recordOf(media)});
    startAndLoad();
    const auto lease = model->operationCoordinator->acquire({model->operationKey(docs)},
                                                            MountOperationKind::manualMount);
    ASSERT_TRUE(lease.has_value());
    model->operationErrors.set({{media.id, "Login failed for alice."}});
    // Media now has both an operation error and a reconnection failure, and the operation error
    // must win. Docs has only the failure, which is then what its last error shows.
    model->reconnection->lastFailures.set(
        {{media.id, "hidden by the operation error"}, {docs.id, "Server refused CORP\\carol."}});
    model->reconnection->statuses.set({{backup.id, ReconnectStatus::waiting(kWallStart + 30)}});

    // Read in this turn: the reconnection controller republishes what was set above.
    const ControlResponse response = model->controlStatusResponse();
    ASSERT_TRUE(response.ok);
    ASSERT_TRUE(response.shares.has_value());
    ASSERT_EQ(response.shares->size(), 3u);
    const ControlShareStatus& first = response.shares->at(0);
    EXPECT_EQ(first.id, media.id.text());
    EXPECT_EQ(first.name, "Media");
    EXPECT_EQ(first.server, "nas");
    EXPECT_EQ(first.share, "Media");
    EXPECT_EQ(first.state, "mounted");
    EXPECT_TRUE(first.mounted);
    EXPECT_EQ(first.mountPath, recordOf(media).path);
    // The account name is replaced in the error before it leaves the model: "alice" here, and for
    // Docs the whole of "CORP\carol", domain included, by a single <user>.
    EXPECT_EQ(first.lastError, "Login failed for <user>.");
    EXPECT_TRUE(first.enabled);
    const ControlShareStatus& second = response.shares->at(1);
    EXPECT_EQ(second.name, "Backup");
    EXPECT_EQ(second.state, "waiting");
    // The retry time is passed through as a wall clock time, 30 seconds after the start of the
    // test's wall clock. The virtual clock that the timeouts use plays no part in it.
    EXPECT_EQ(second.retryAt, kWallStart + 30);
    EXPECT_FALSE(second.mounted);
    EXPECT_FALSE(second.mountPath.has_value());
    EXPECT_TRUE(second.autoReconnect);
    EXPECT_FALSE(second.lastError.has_value());
    const ControlShareStatus& third = response.shares->at(2);
    EXPECT_EQ(third.state, "connecting");
    EXPECT_EQ(third.lastError, "Server refused <user>.");
    model->operationCoordinator->release(*lease);
}

TEST_F(ControlModelTest, ShareStateCountsEveryOwnerButAnAutomaticAttemptAndCountsABareBarrier) {
    Share share = makeShare("Media", "nas", "alice", true);
    writeLibrary({share});
    startAndLoad();
    auto& coordinator = *model->operationCoordinator;
    const MountOperationKey key = model->operationKey(share);
    // This status stays set through the whole test. It shows whenever no owner that counts holds
    // the share, so each check below tells whether the owner just placed hides it. Nothing here
    // runs the executor, so the model's own tasks get no turn to replace it.
    model->reconnection->statuses.set(
        {{share.id, ReconnectStatus::needsAttention(ConnectionEventReason::authentication)}});

    EXPECT_EQ(model->controlShareStatus(share).state, "needs_attention");
    EXPECT_EQ(model->controlShareStatus(share).attentionReason, "authentication");

    // An automatic attempt does own the key, but the share keeps showing why it needs attention
    // instead of switching to "connecting" at every retry.
    const auto automatic = coordinator.acquire({key}, MountOperationKind::automaticMount);
    ASSERT_TRUE(automatic.has_value());
    EXPECT_EQ(model->controlShareStatus(share).state, "needs_attention");
    coordinator.release(*automatic);

    // A barrier counts although no operation holds a lease behind it. Each owner is removed before
    // the next is placed, so every check sees exactly one.
    const auto barrier = coordinator.placeBarrier({key});
    ASSERT_TRUE(barrier.has_value());
    EXPECT_EQ(model->controlShareStatus(share).state, "connecting");
    coordinator.removeBarrier(*barrier);

    for (const auto kind : {MountOperationKind::manualMount, MountOperationKind::normalUnmount,
                            MountOperationKind::connectionTest}) {
        const auto lease = coordinator.acquire({key}, kind);
        ASSERT_TRUE(lease.has_value());
        EXPECT_EQ(model->controlShareStatus(share).state, "connecting");
        coordinator.release(*lease);
    }

    // Reconnection status is read only for a share that reconnects automatically.
    Share manual = share;
    // The copy keeps the id of the share but no longer reconnects automatically. The stale version
    // is then passed to controlShareStatus, which has to look up the current one: autoReconnect
    // comes back false, and the attention status, though still set, is ignored.
    manual.autoReconnect = false;
    model->library.set(LibraryDocument({manual}, {}));
    const ControlShareStatus status = model->controlShareStatus(share);
    EXPECT_EQ(status.state, "unmounted");
    EXPECT_FALSE(status.attentionReason.has_value());
    EXPECT_FALSE(status.autoReconnect);  // the library's current version wins
}

TEST_F(ControlModelTest, ALibraryThatCouldNotBeReadIsAnErrorNeverAnEmptyList) {
    // The library file in every shape a crash, a full disk or a hand can leave it in. Each
    // request answers that the shares could not be read, with the load's own words, and the
    // file stays as it was.
    namespace fs = std::filesystem;
    const std::string path = folder / "library.json";
    // A well-formed library, so that each shape fails for the one thing wrong with it: cut in half
    // it is broken text, and behind a link it is refused although its contents are good.
    const std::string valid =
        LibraryDocumentCodec::encode(LibraryDocument({makeShare("Media")}, {}));
    std::string noise(4096, '\0');
    // The seed is fixed, so every run writes the same 4096 bytes and a failure can be repeated.
    // Each byte is the low eight bits of one number drawn.
    std::mt19937 random(5);
    for (char& byte : noise) byte = static_cast<char>(random());
    const auto write = [&](const std::string& bytes) { std::ofstream(path) << bytes; };
    const std::pair<const char*, std::function<void()>> shapes[] = {
        {"truncated", [&] { write(valid.substr(0, valid.size() / 2)); }},
        {"random", [&] { write(noise); }},
        {"empty", [&] { write(""); }},
        {"version 99", [&] { write(R"({"version":99,"shares":[],"groups":[]})"); }},
        {"70 MB",
         [&] {
             write("");
             // Growing the file by its size alone, 70 * 1024 * 1024 = 73,400,320 bytes, saves
             // writing them out. The added part reads as zeros.
             fs::resize_file(path, 70u * 1024 * 1024);
         }},
        {"a link",
         [&] {
             write(valid);
             // The good file is moved aside and a link put in its place, so only the link can be
             // the reason for the refusal.
             fs::rename(path, folder / "elsewhere.json");
             fs::create_symlink(folder / "elsewhere.json", path);
         }},
        {"a folder", [&] { fs::create_directory(path); }},
        {"nested a million deep",
         [&] { write(std::string(1'000'000, '[') + std::string(1'000'000, ']')); }},
    };
    for (const auto& [shape, make] : shapes) {
        SCOPED_TRACE(shape);
        // An earlier shape may have left a folder or a link. remove_all takes both, removes a link
        // without touching its target, and does nothing when the path is absent.
        fs::remove_all(path);
        make();
        // symlink_status does not follow links, so a link is recorded as a link. Size is taken for
        // regular files alone; for the others it stays 0 and is not compared afterwards.
        const auto before = fs::symlink_status(path).type();
        const std::uintmax_t size =
            fs::is_regular_file(fs::symlink_status(path)) ? fs::file_size(path) : 0;

        // The previous model is stopped first because the new one serves the same socket path.
        model->stop();
        AppModel::Services s = services();
        s.repository = std::make_shared<LibraryRepository>(
            path, credentials, std::make_shared<FileLibraryStore>(path));
        s.controlSocketURL = socketPath;
        model = AppModel::make(executor, std::move(s));
        model->start();
        // A million brackets take a while to refuse in a sanitizer's build.
        ASSERT_TRUE(executor.runUntil([&] { return model->notice->has_value(); }, 60.0))
            << "the load did not fail";
        // The failed load leaves the model loading. Requests therefore cannot wait for it to
        // finish and must be answered from the notice.
        EXPECT_TRUE(model->isLoading.value());
        const std::string expected =
            "Drivlet could not read its saved shares: " + *model->notice.value();

        // The connect has a timeout of 5 but gets the same answer as status: a load that failed is
        // reported as that and not as a timeout.
        for (const std::string& line : {kStatus, connectRequestLine("Media", 5)}) {
            const ControlResponse response = request(line);
            EXPECT_FALSE(response.ok) << line;
            EXPECT_FALSE(response.shares.has_value()) << line;
            ASSERT_TRUE(response.error.has_value()) << line;
            EXPECT_EQ(response.error->code(), ControlErrorCode::appUnavailable) << line;
            EXPECT_EQ(response.error->message(), expected) << line;
        }
        EXPECT_EQ(fs::symlink_status(path).type(), before);
        if (fs::is_regular_file(fs::symlink_status(path))) {
            EXPECT_EQ(fs::file_size(path), size);
        }
    }
}

// Another process keeps the library's lock (a real flock) past the store's wait: the start says
// so, keeps loading rather than showing an empty library, and answers status with the holder.
// Once the lock is free it reads the library and goes on as a normal start.
TEST_F(ControlModelTest, ALibraryWhoseLockIsHeldIsReadOnceTheLockIsFree) {
    const std::string path = folder / "library.json";
    const Share media = makeShare("Media", "nas", "alice", true);
    const Share docs = makeShare("Docs");
    std::ofstream(path) << LibraryDocumentCodec::encode(LibraryDocument({media, docs}, {}));
    const std::string lockFile = FileLibraryStore::lockPath(path);
    // A flock belongs to the open file description and not to the process. This separate open
    // therefore shuts out the store's own, although both are in one process, and the message below
    // names this very process as the holder.
    platform::UniqueFd holder(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(holder.valid());
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);

    model->stop();
    AppModel::Services s = services();
    // The store waits 0.2 for the lock instead of its default, so the start soon gives up its
    // first try and shows the notice.
    s.repository = std::make_shared<LibraryRepository>(
        path, credentials, std::make_shared<FileLibraryStore>(path, 0.2));
    s.controlSocketURL = socketPath;
    model = AppModel::make(executor, std::move(s));
    model->start();
    ASSERT_TRUE(executor.runUntil([&] { return model->notice->has_value(); }, 30.0));
    // Copied, because the notice is cleared once the library has been read, and the status answer
    // is compared with this text.
    const std::string held = *model->notice.value();
    EXPECT_NE(
        held.find("The lock " + lockFile + " is held by process " + std::to_string(::getpid())),
        std::string::npos)
        << held;
    // Not read yet, so not an empty library: still loading, and reconnection not started.
    EXPECT_TRUE(model->isLoading.value());
    EXPECT_TRUE(model->library->shares.empty());
    EXPECT_TRUE(model->reconnection->statuses->empty());
    EXPECT_EQ(lifecycle->starts, 0);
    const ControlResponse waiting = request(kStatus);
    ASSERT_TRUE(waiting.error.has_value());
    EXPECT_EQ(waiting.error->code(), ControlErrorCode::appUnavailable);
    EXPECT_EQ(waiting.error->message(), "Drivlet could not read its saved shares: " + held);

    // Closing the descriptor lets go of the flock. Nothing calls start() again: the model has to
    // find out by itself that the lock is free.
    holder.reset();
    ASSERT_TRUE(executor.runUntil(
        [&] { return !model->isLoading.value() && model->hasObservedMounts; }, 30.0));
    EXPECT_EQ(model->library->shares, (std::vector<Share>{media, docs}));
    // The text after << is evaluated only when the check fails, so an empty notice is not
    // dereferenced.
    EXPECT_FALSE(model->notice->has_value()) << *model->notice.value();
    EXPECT_EQ(model->reconnection->statuses->size(), 2u);  // reconnection started
    EXPECT_EQ(lifecycle->starts, 1);
    const ControlResponse read = request(kStatus);
    EXPECT_TRUE(read.ok);
    ASSERT_TRUE(read.shares.has_value());
    EXPECT_EQ(read.shares->size(), 2u);
}

// Takes from this thread, and from the threads it starts while this lives, root's power to read
// and search past a file's mode, so that a file of mode 000 is as unreadable as for its owner.
class WithoutOverridingFileModes {
  public:
    // Version 3 of the capability interface splits the sets over two structs of 32 bits each. Both
    // capabilities have numbers below 32, so clearing bits in the first is enough. Only the
    // effective set is reduced: they stay in the permitted set, which is what lets the destructor
    // raise them again.
    WithoutOverridingFileModes() {
        ::syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ::syscall(SYS_capset, &header_, reduced);
    }
    // Capabilities belong to a thread, so this must run on the thread that ran the constructor.
    // Otherwise one thread stays reduced and another is given the saved sets.
    ~WithoutOverridingFileModes() { ::syscall(SYS_capset, &header_, saved_); }
    WithoutOverridingFileModes(const WithoutOverridingFileModes&) = delete;
    WithoutOverridingFileModes& operator=(const WithoutOverridingFileModes&) = delete;

  private:
    // A pid of 0 stands for the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

// A library file that cannot be read (its mode, its contents, its type), or whose lock file
// cannot be opened (its mode, a link, a socket or a named pipe in its place), is shown as that,
// never as an empty library: the notice names the file and the reason, the start keeps loading
// without reconnection, nothing is written over the file, and status says why. Once the file is
// mended it is read within a look and the start goes on as a normal one.
TEST_F(ControlModelTest, AnUnreadableLibraryIsReadOnceItCanBe) {
    namespace fs = std::filesystem;
    // Made before the models below, so that threads started for them inherit the reduced set.
    // Without it, a run as root would read the file of mode 000 and that case would have nothing
    // to report.
    const WithoutOverridingFileModes asItsOwner;
    const std::string path = folder / "library.json";
    const Share media = makeShare("Media", "nas", "alice", true);
    const Share docs = makeShare("Docs");
    const std::string valid = LibraryDocumentCodec::encode(LibraryDocument({media, docs}, {}));
    const auto write = [&](const std::string& bytes) { std::ofstream(path) << bytes; };
    const std::string named = "The library file " + path + " could not be read. ";
    const std::string lockFile = FileLibraryStore::lockPath(path);
    // One way to spoil the library or its lock, and the step that undoes it. spoil runs before the
    // model is made, mend while the model is running and still failing to read.
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string notice;  // the notice begins with this
        std::function<void()> mend;
    };
    const Case cases[] = {
        {"mode 000",
         [&] {
             write(valid);
             // The contents stay good and only the mode is changed, here and in the mend. Size and
             // modification time then say nothing about the mend; the file's change time does.
             fs::permissions(path, fs::perms::none);
         },
         named + "Permission denied.", [&] { fs::permissions(path, fs::perms::owner_read); }},
        {"not JSON", [&] { write("{\"version\": 4,"); }, named, [&] { write(valid); }},
        {"a folder", [&] { fs::create_directory(path); }, "The library path is not a regular file.",
         [&] {
             // The folder has to go first, since a stream cannot open a directory for writing.
             fs::remove(path);
             write(valid);
         }},
        {"its lock a link",
         [&] {
             write(valid);
             // The lock file lies beside the library and outlives the clearing of the library path
             // between cases. One left by an earlier case would make creating the link fail.
             fs::remove(lockFile);
             fs::create_symlink(folder / "elsewhere", lockFile);
         },
         "The library's lock file " + lockFile + " is a symbolic link, not a regular file",
         [&] { fs::remove(lockFile); }},
        {"its lock mode 000",
         [&] {
             write(valid);
             // The temporary stream creates the lock file if it is missing and closes it at the
             // end of the statement, so there is something to take the mode from.
             std::ofstream{lockFile};
             fs::permissions(lockFile, fs::perms::none);
         },
         "The library's lock file " + lockFile + " could not be opened (Permission denied)",
         [&] { fs::permissions(lockFile, fs::perms::owner_read | fs::perms::owner_write); }},
        {"its lock a socket",
         [&] {
             write(valid);
             fs::remove(lockFile);
             // Bound and let go: the socket file stays, and opening it fails.
             platform::UniqueFd bound(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // sun_path is a fixed array. Strictly less leaves room for the terminating null that
             // strcpy writes.
             ASSERT_LT(lockFile.size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, lockFile.c_str());
             ASSERT_EQ(::bind(bound.get(), reinterpret_cast<sockaddr*>(&address), sizeof address),
                       0);
         },
         "The library's lock file " + lockFile + " is a socket, not a regular file",
         [&] { fs::remove(lockFile); }},
        {"its lock a named pipe",
         [&] {
             write(valid);
             fs::remove(lockFile);
             // Nobody opens the other end. A start that hung on opening the pipe would show no
             // notice and fail the wait below.
             ASSERT_EQ(::mkfifo(lockFile.c_str(), 0600), 0);
         },
         "The library's lock file " + lockFile + " is a named pipe, not a regular file",
         [&] { fs::remove(lockFile); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        c.spoil();
        // lstat looks at the path itself, so a link put in the file's place would show up as a
        // change.
        const auto stamp = [&] {
            struct stat status {};
            ::lstat(path.c_str(), &status);
            return status;
        };
        const struct stat spoiled = stamp();

        model->stop();
        AppModel::Services s = services();
        // Kept in a variable because the test also saves through the very repository the model
        // reads from.
        auto repository = std::make_shared<LibraryRepository>(
            path, credentials, std::make_shared<FileLibraryStore>(path, 0.2));
        s.repository = repository;
        s.controlSocketURL = socketPath;
        model = AppModel::make(executor, std::move(s));
        model->libraryLog = platform::UnifiedLog("local.pondrix.Pondrix", "library", log);
        model->start();
        ASSERT_TRUE(executor.runUntil([&] { return model->notice->has_value(); }, 30.0));
        const std::string notice = *model->notice.value();
        // rfind with position 0 can match only at the very start, which makes this a test for a
        // prefix. The reason after it may vary in its wording.
        EXPECT_EQ(notice.rfind(c.notice, 0), 0u) << notice;
        // The log is shared by all cases, but each case has a notice of its own, so one line is
        // expected for each.
        EXPECT_EQ(log->count(LogLevel::error, "library not read: " + notice), 1u);
        EXPECT_TRUE(model->isLoading.value());
        EXPECT_TRUE(model->library->shares.empty());
        EXPECT_TRUE(model->reconnection->statuses->empty());
        const ControlResponse unread = request(kStatus);
        ASSERT_TRUE(unread.error.has_value());
        EXPECT_EQ(unread.error->code(), ControlErrorCode::appUnavailable);
        EXPECT_EQ(unread.error->message(), "Drivlet could not read its saved shares: " + notice);
        // A save reads the file first: it fails the same way and writes nothing.
        EXPECT_THROW(repository->saveGroup(ShareGroup{Uuid::random(), "Work", {}}), Error);
        // The inode catches a file that was replaced by an identical one, the times catch one
        // rewritten in place with the same bytes.
        const auto unchanged = [&] {
            const struct stat now = stamp();
            EXPECT_EQ(now.st_ino, spoiled.st_ino);
            EXPECT_EQ(now.st_mode, spoiled.st_mode);
            EXPECT_EQ(now.st_size, spoiled.st_size);
            EXPECT_EQ(now.st_mtim.tv_nsec, spoiled.st_mtim.tv_nsec);
            EXPECT_EQ(now.st_mtim.tv_sec, spoiled.st_mtim.tv_sec);
        };
        unchanged();
        // Looks that find the file as it was leave it as it was.
        pass(3 * AppModel::unreadLibraryLookInterval);
        EXPECT_TRUE(model->isLoading.value());
        EXPECT_EQ(model->notice.value(), notice);
        unchanged();

        // The mend shows in the file's change time once the file system's clock has moved on.
        const std::string tick = folder / "tick";
        // This loop waits on real time, which the virtual clock does not move. The kernel stamps
        // files from a clock that advances in small ticks, so a mend within the same tick as the
        // spoiling would leave the same change time and could pass unnoticed.
        for (struct stat now{};;) {
            std::ofstream(tick) << "x";
            ::lstat(tick.c_str(), &now);
            if (now.st_ctim.tv_sec != spoiled.st_ctim.tv_sec ||
                now.st_ctim.tv_nsec != spoiled.st_ctim.tv_nsec)
                break;
        }
        c.mend();
        // Read at the next look, or at the one after when a read that began before the mend
        // was still failing then.
        const auto started = [&] { return !model->isLoading.value() && model->hasObservedMounts; };
        // pass() moves virtual time on to the next look, and runUntil() then gives the read, which
        // takes real time on a real file, the chance to finish. The loop ends early if the first
        // look was enough.
        for (int look = 0; look < 2 && !started(); ++look) {
            pass(AppModel::unreadLibraryLookInterval);
            executor.runUntil(started, 10.0);
        }
        ASSERT_TRUE(started());
        EXPECT_EQ(model->library->shares, (std::vector<Share>{media, docs}));
        EXPECT_FALSE(model->notice->has_value()) << *model->notice.value();
        EXPECT_EQ(model->reconnection->statuses->size(), 2u);  // reconnection started
        const ControlResponse read = request(kStatus);
        EXPECT_TRUE(read.ok);
        ASSERT_TRUE(read.shares.has_value());
        EXPECT_EQ(read.shares->size(), 2u);
    }
}

TEST_F(ControlModelTest, StatusErrorIsRedactedForEveryAccountOfTheLibrary) {
    writeLibrary({makeShare("Media", "nas", "alice"), makeShare("Docs", "nas", "bob")});
    // A mount table that cannot be read does not make the request fail: the answer stays ok and
    // carries the error in a field of its own. "bobby" becomes "<user>by" because the exact name
    // is replaced even inside a longer word.
    mounts->failReads(std::make_exception_ptr(ControlMountTableError("alice and bob and bobby")));
    startAndLoad();
    const ControlResponse response = request(kStatus);
    ASSERT_TRUE(response.ok);
    EXPECT_EQ(response.mountStatusError,
              "Mount status is unavailable: <user> and <user> and <user>by");
}

// --- Redaction -------------------------------------------------------------------------------

TEST(RedactAccountNames, ReplacesExactOccurrencesLongestFirstAndWholeWordsOtherwise) {
    struct Case {
        std::string text;
        std::vector<std::string> names;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Login failed for CORP\\alice.", {"CORP\\alice"}, "Login failed for <user>."},
        {"bobby met bob", {"bob"}, "<user>by met <user>"},
        {"ALICE and Alice and alice", {"alice"}, "<user> and <user> and <user>"},
        {"CORP\\alice then alice", {"CORP\\alice"}, "<user> then <user>"},
        {"alice@example.org wrote to alice", {"alice@example.org"}, "<user> wrote to <user>"},
        {"alice al", {"al", "alice"}, "<user> <user>"},
        {"bob and carol", {"carol", "", "carol"}, "bob and <user>"},
        {"nothing to hide", {}, "nothing to hide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(redactAccountNames(c.text, c.names), c.expected);
    }
}

// --- The control URL -------------------------------------------------------------------------

TEST_F(ControlModelTest, ControlURLsStartAConnectOrAreIgnoredAndEachIsLogged) {
    Share media = makeShare("Media");
    // The space and the plus tell two decodings apart. In the URL "My%20Media+" the %20 must
    // become a space while the plus stays a plus, unlike in form encoding, where it would be a
    // space too.
    Share spaced = makeShare("My Media+");
    writeLibrary({media, spaced});
    // Both shares are already mounted, so an accepted URL ends at once as already_mounted and no
    // real mount is tried.
    mounts->setTable({recordOf(media), recordOf(spaced, "0:78")});
    startAndLoad();

    struct Case {
        std::string url;
        bool connects;
    };
    // Scheme and host match in any letter case, the parameter name does not. Path, fragment and
    // other parameters are skipped over. The first share parameter decides: in
    // "share=&share=Media" it is empty, and the URL is ignored although a good one follows.
    const std::vector<Case> cases = {
        {"drivlet://connect?share=Media", true},
        {"DRIVLET://CONNECT?share=Media", true},
        {"drivlet://connect/ignored/path?other=1&share=Media#frag", true},
        {"drivlet://connect?share=My%20Media+", true},
        {"drivlet://connect?Share=Media", false},
        {"drivlet://connect?share=", false},
        {"drivlet://status?share=Media", false},
        {"drivlet:connect?share=Media", false},
        {"drivlet://connect?share=&share=Media", false},
        {"drivlet://connect", false},
        {"smb://connect?share=Media", false},
        {"drivlet://connect?share=%ZZ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The outcome of a URL shows only in the log, and a connect logs it some time after the
        // call. Waiting for exactly one line more than before ties the line to this case.
        const std::size_t before = log->lines().size();
        model->handleControlURL(c.url);
        ASSERT_TRUE(waitFor([&] { return log->lines().size() == before + 1; }));
        const platform::LogLine line = log->lines().back();
        EXPECT_EQ(line.subsystem, "local.pondrix.Pondrix");
        EXPECT_EQ(line.category, "control");
        if (c.connects) {
            EXPECT_EQ(line.level, LogLevel::info);
            // The line gives the outcome but not the name of the share. The URL that is ignored is
            // not quoted either.
            EXPECT_EQ(line.text, "control URL connect -> already_mounted");
        } else {
            EXPECT_EQ(line.level, LogLevel::notice);
            EXPECT_EQ(line.text, "ignored control URL");
        }
    }
}

// The URL is well formed, so it is not "ignored" but tried, and fails on the name. That is logged
// as a notice, not as an error, and without the name that was asked for.
TEST_F(ControlModelTest, AControlURLForAnUnknownNameLogsShareNotFoundAtTheDefaultLevel) {
    writeLibrary({makeShare("Media")});
    startAndLoad();
    model->handleControlURL("drivlet://connect?share=Nobody");
    ASSERT_TRUE(waitFor([&] { return !log->lines().empty(); }));
    EXPECT_EQ(log->count(LogLevel::notice, "control URL connect -> share_not_found"), 1u);
    EXPECT_EQ(log->lines().size(), 1u);
}

TEST_F(ControlModelTest, AControlURLWaitsForTheModelToBeReadyBeforeItConnects) {
    const Share media = makeShare("Media");
    writeLibrary({media});
    mounts->setTable({recordOf(media)});
    held->hold();
    model->start();
    model->handleControlURL("drivlet://connect?share=Media");
    pass(5.0);
    EXPECT_TRUE(log->lines().empty());
    held->letGo();
    // Up to 50 steps of 0.2, 10 seconds of virtual time in all, ending with the first line logged.
    for (int step = 0; step < 50 && log->lines().empty(); ++step) pass(0.2);
    EXPECT_EQ(log->count(LogLevel::info, "control URL connect -> already_mounted"), 1u);
}

// --- Server start and stop -------------------------------------------------------------------

TEST_F(ControlModelTest, StartServesTheSocketOnceAndStopRemovesTheSocketFile) {
    startAndLoad();
    ASSERT_NE(model->controlServer, nullptr);
    // Kept to compare addresses: a second start() must leave the running server in place. The
    // pointer is not used after stop(), which destroys the server.
    ControlServer* const first = model->controlServer.get();
    EXPECT_TRUE(first->isListening());
    struct stat status {};
    ASSERT_EQ(::lstat(socketPath.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));

    model->start();
    EXPECT_EQ(model->controlServer.get(), first);
    EXPECT_TRUE(request(kStatus).ok);

    model->stop();
    EXPECT_EQ(model->controlServer, nullptr);
    // The socket file itself must be gone, not just the server object.
    EXPECT_NE(::lstat(socketPath.c_str(), &status), 0);
    EXPECT_TRUE(log->lines().size() >= 1u);  // the answer above
    EXPECT_EQ(log->count(LogLevel::error, "control server did not start: system <private>"), 0u);
    model->stop();  // harmless
}

TEST_F(ControlModelTest, ASocketServedByAnotherCopyLogsOneDefaultLineAndStartGoesOn) {
    // The other server gets a log of its own, so the counts below cover the model's lines alone.
    auto otherLog = std::make_shared<platform::RecordingLogSink>();
    ControlServer other(
        socketPath, &ControlServer::peerUID,
        [](ControlRequest) -> Task<ControlResponse> { co_return ControlResponse(); }, executor,
        platform::UnifiedLog("local.pondrix.Pondrix", "control", otherLog));
    other.start();

    startAndLoad();
    EXPECT_EQ(model->controlServer, nullptr);
    // Without a control server the rest of the start still takes place: the library is loaded and
    // polling runs.
    EXPECT_TRUE(model->polling);
    EXPECT_EQ(log->count(LogLevel::notice, "control server not started: already_served"), 1u);
    for (const platform::LogLine& line : log->lines()) EXPECT_NE(line.level, LogLevel::error);

    // Once the other copy is gone, a second start serves the socket.
    other.stop();
    // The model is already running, but it has no server, so this start() tries again for one.
    // With a server in place it would keep that one.
    model->start();
    ASSERT_NE(model->controlServer, nullptr);
    EXPECT_TRUE(request(kStatus).ok);
    // The other server is a local of this test and runs on the same executor. Its connections are
    // given time to end before it is destroyed.
    executor.runUntil([&] { return other.connectionCount() == 0; });
}

TEST_F(ControlModelTest, ARefusedStartLogsItsCodeWordAtErrorLevelAndStartGoesOn) {
    // Something other than a socket at the path, a path too long for a socket address, and a
    // socket folder that is a link: each is left alone.
    {
        // The inner scope closes the stream, so the text is in the file before a model meets it.
        std::ofstream blocker(socketPath);
        blocker << "not a socket";
    }
    std::filesystem::create_directory(folder / "real");
    std::filesystem::create_directory_symlink(folder / "real", folder / "link");
    struct Case {
        std::string path;
        std::string line;
    };
    const std::vector<Case> cases = {
        {socketPath, "control server did not start: not_a_socket <private>"},
        {folder / std::string(110, 'x'), "control server did not start: path_too_long <private>"},
        {folder / "link/control.sock", "control server did not start: unsafe_directory <private>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        AppModel::Services s = services();
        s.controlSocketURL = c.path;
        auto refused = AppModel::make(executor, std::move(s));
        // Set before start(), since the refusal is logged while start() runs.
        refused->controlLog = platform::UnifiedLog("local.pondrix.Pondrix", "control", log);
        refused->start();
        EXPECT_EQ(refused->controlServer, nullptr);
        EXPECT_TRUE(refused->polling);
        EXPECT_EQ(log->count(LogLevel::error, c.line), 1u);
        refused->stop();
        // The condition is never true, so this runs the executor for the full 0.05 and lets work
        // left over from the stopped model finish before the next case.
        executor.runUntil([] { return false; }, 0.05);
    }
    // One line for each refusal and nothing else, so neither the starts nor the stops added lines
    // of their own.
    EXPECT_EQ(log->lines().size(), cases.size());
    struct stat status {};
    ASSERT_EQ(::lstat(socketPath.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // Looks in the real folder, where a socket made through the link would have ended up.
    EXPECT_FALSE(std::filesystem::exists(folder / "real/control.sock"));
}

}  // namespace
}  // namespace drivlet::testing
