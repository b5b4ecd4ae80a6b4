/*
 * Tests the two client sides of the mount folder helper: preparing folders under /Volumes and
 * finding out which helper version answers. Preparation goes through fixed stages, first the
 * paths, then the helper's status, then one request with bare folder names, and a refusal at one
 * stage must leave the later ones untouched. The version probe makes up to three attempts, the
 * last in legacy mode, and folds their results into a single reply. Scripted callbacks stand in
 * for the helper in nearly all tests, so the order and number of calls can be checked along with
 * the messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "mount/folders/folder_helper_connection_error.hpp"
#include "mount/folders/folder_helper_probe.hpp"
#include "mount/folders/helper_folder_name.hpp"
#include "mount/folders/system_mount_folder_preparer.hpp"

namespace drivlet {
namespace {

// Supplies the three callbacks a preparer needs and records their use. The defaults, an enabled
// helper and the installed copy, let a request through; tests change `answer` and `copy` to
// provoke a refusal.
struct Recorder {
    int statusCalls = 0;
    // One inner list per request, so a batch sent in pieces would show as several entries.
    std::vector<std::vector<std::string>> requests;
    MountFolderHelperState answer = MountFolderHelperState::enabled;
    RunningCopy copy = RunningCopy::installed;

    // The callbacks capture this Recorder by pointer, so it must outlive the preparer and must not
    // be moved meanwhile.
    SystemMountFolderPreparer preparer() {
        return SystemMountFolderPreparer(
            [this] {
                ++statusCalls;
                return answer;
            },
            [this](const std::vector<std::string>& names, std::stop_token) {
                requests.push_back(names);
            },
            [this] { return copy; });
    }
};

// Returns the error's payload, or a marker that equals none of the expected messages when the body
// throws nothing. An exception of an unrelated type passes through and fails the test.
std::string pondrixMessage(const std::function<void()>& body) {
    try {
        body();
    } catch (const PondrixError& error) {
        return error.payload();
    }
    return "(no error)";
}

TEST(SystemMountFolderPreparerTest, NothingToPrepareAsksNothing) {
    Recorder recorder;
    recorder.preparer().prepare({}, {});
    EXPECT_EQ(recorder.statusCalls, 0);
    EXPECT_TRUE(recorder.requests.empty());
}

TEST(SystemMountFolderPreparerTest, PathsAreCheckedBeforeTheStatus) {
    Recorder recorder;
    auto preparer = recorder.preparer();
    // The entries are not paths either, so getting the message about the number shows that the
    // count is checked before any single path.
    const std::vector<std::string> tooMany(129, "not even a path");
    EXPECT_EQ(pondrixMessage([&] { preparer.prepare(tooMany, {}); }),
              "Too many mount folders were requested at once.");
    const std::string notInVolumes = "The helper only creates direct folders in /Volumes.";
    const std::string unsafe = "The helper only accepts safe single mount folder names.";
    // Paths that do not begin with exactly "/Volumes/" get the first message, including the bare
    // "/Volumes" and the lower-case spelling. Once the prefix matches, the rest is judged as one
    // folder name: empty, dot names, either kind of slash, 256 bytes, a tab and the zero-width
    // space U+200B are all refused.
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"/Volumes", notInVolumes},
        {"/volumes/x", notInVolumes},
        {"/Users/me/x", notInVolumes},
        {"/Volumes/", unsafe},
        {"/Volumes/.", unsafe},
        {"/Volumes/..", unsafe},
        {"/Volumes/a/b", unsafe},
        {"/Volumes/a\\b", unsafe},
        {"/Volumes/" + std::string(256, 'x'), unsafe},
        {"/Volumes/tab\there", unsafe},
        {"/Volumes/zero\xE2\x80\x8Bwidth", unsafe},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pondrixMessage([&] {
                      // The good path comes first, so a bad one later in the batch must stop the
                      // whole batch and not just its own folder.
                      preparer.prepare({"/Volumes/fine", c.path}, {});
                  }),
                  c.message)
            << c.path;
    }
    EXPECT_EQ(recorder.statusCalls, 0);
    EXPECT_TRUE(recorder.requests.empty());
    // The accepted side of two limits: 255 bytes pass where 256 failed above, and leading dots are
    // fine when the name is more than "." or "..".
    EXPECT_EQ(helperFolderName("/Volumes/" + std::string(255, 'x')), std::string(255, 'x'));
    EXPECT_EQ(helperFolderName("/Volumes/..hidden"), "..hidden");
}

TEST(SystemMountFolderPreparerTest, OnlyAnEnabledDaemonIsAskedAndEveryOtherStateSaysWhatToDo) {
    using State = MountFolderHelperState;
    const std::string turnOn =
        "Turn on Mount folder helper in Drivlet Settings to mount this share under /Volumes, or "
        "give the share a Custom location.";
    const std::string install =
        "Mount folder helper is unavailable in this copy of Drivlet. Default mount locations "
        "work in the installed copy: run sudo scripts/install, start Drivlet from "
        "/Applications/Drivlet.app and turn on Mount folder helper in its Settings. Or give "
        "this share a Custom location.";
    const std::string startAgain =
        "Drivlet was installed again since this copy started, and Mount folder helper serves "
        "only the copy installed now: quit Drivlet and start it again. Or give this share a "
        "Custom location.";
    // The running copy matters in the `unavailable` rows, where it decides between installing and
    // restarting; `disabled` and `notFound` share one text.
    const struct {
        State state;
        RunningCopy copy;
        std::string message;
    } cases[] = {
        {State::disabled, RunningCopy::installed, turnOn},
        {State::notFound, RunningCopy::installed, turnOn},
        {State::requiresApproval, RunningCopy::installed,
         "An administrator has blocked Mount folder helper; Drivlet Settings shows how to allow "
         "it. Or give this share a Custom location."},
        // A copy started from anywhere but the installed place.
        {State::unavailable, RunningCopy::other, install},
        // The installed copy, installed again while it ran: its file was replaced.
        {State::unavailable, RunningCopy::replacedSinceStart, startAgain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Recorder recorder;
        recorder.answer = c.state;
        recorder.copy = c.copy;
        try {
            recorder.preparer().prepare({"/Volumes/Media"}, {});
            // Reached when prepare() returns normally, which would otherwise let the case pass
            // without checking anything.
            ADD_FAILURE() << "no error";
        } catch (const MountFailure& failure) {
            EXPECT_EQ(failure.reason(), ConnectionEventReason::authorizationRequired);
            EXPECT_EQ(failure.message(), c.message);
            // The refusal comes from the helper's state and not from a failed system call, so it
            // carries no errno.
            EXPECT_FALSE(failure.posixErrno());
        }
        EXPECT_TRUE(recorder.requests.empty());
    }
    Recorder recorder;
    recorder.preparer().prepare({"/Volumes/Media", "/Volumes/caf\xC3\xA9"}, {});
    EXPECT_EQ(recorder.statusCalls, 1);
    // Both folders travel in one request, in the order given, with "/Volumes/" removed and the
    // UTF-8 bytes of the accented name unchanged.
    EXPECT_EQ(recorder.requests, (std::vector<std::vector<std::string>>{{"Media", "caf\xC3\xA9"}}));
}

TEST(SystemMountFolderPreparerTest, ACopyOutsideTheInstalledPlaceIsToldToInstall) {
    // The preparer as the application builds it, in this test program, which runs from the
    // build tree as a copy started there would: it points at the install before any daemon or
    // service is asked.
    try {
        SystemMountFolderPreparer().prepare({"/Volumes/Media"}, {});
        ADD_FAILURE() << "no error";
    } catch (const MountFailure& failure) {
        EXPECT_EQ(failure.reason(), ConnectionEventReason::authorizationRequired);
        // Takes the expected text from folderPreparationRefusal(), so this test checks which
        // refusal is chosen and the test above checks the wording.
        EXPECT_EQ(failure.message(), folderPreparationRefusal(MountFolderHelperState::unavailable,
                                                              RunningCopy::other));
    }
}

using Result = FolderHelperProbeResult;
using ClientReply = MountFolderHelperVersionReply;

// A version from any attempt wins. An answer without a version means `legacy` in third place, but
// is an unexpected reply when it is the sole result. When three attempts fail, the message is the
// second one's: refused, interrupted, refused reports "interrupted". The kind is a connection
// failure only if all three failed to connect; a single `failed` among them makes it
// `unreachable`.
TEST(FolderHelperProbeTest, CombinesAttemptsAsTheTableSays) {
    const auto version = Result::version("3", 2);
    const auto failed = Result::failed("The helper did not respond.");
    const auto refused = Result::connectionFailed("The helper connection was refused.");
    const auto interrupted = Result::connectionFailed("The helper connection was interrupted.");
    // Has the same words as `refused`, so only the kind of result separates the two in the rows
    // below.
    const auto absent = Result::notListening("The helper connection was refused.");
    const auto answered = Result::answered();
    const struct {
        std::vector<Result> results;
        ClientReply expected;
    } cases[] = {
        {{}, ClientReply::unreachable("The helper did not respond.")},
        {{version}, ClientReply::reported("3", 2)},
        {{answered}, ClientReply::unreachable("Unexpected reply from the helper.")},
        {{failed}, ClientReply::unreachable("The helper did not respond.")},
        {{refused, Result::version("unverified", 0)}, ClientReply::reported("unverified", 0)},
        {{failed, refused}, ClientReply::unreachable("The helper connection was refused.")},
        {{refused, interrupted, answered}, ClientReply::legacy()},
        {{refused, interrupted, refused},
         ClientReply::connectionFailed("The helper connection was interrupted.")},
        {{refused, failed, refused}, ClientReply::unreachable("The helper did not respond.")},
        {{refused, interrupted, failed},
         ClientReply::unreachable("The helper connection was interrupted.")},
        // Nothing listening is a failure like the others, and only when no attempt found
        // anything listening is it said as such.
        {{absent, Result::version("3", 2)}, ClientReply::reported("3", 2)},
        {{absent, absent, answered}, ClientReply::legacy()},
        {{absent, absent, absent}, ClientReply::notListening("The helper connection was refused.")},
        {{absent, interrupted, absent},
         ClientReply::connectionFailed("The helper connection was interrupted.")},
        {{absent, failed, absent}, ClientReply::unreachable("The helper did not respond.")},
    };
    for (const auto& c : cases) EXPECT_EQ(combineProbeResults(c.results), c.expected);
}

TEST(FolderHelperProbeTest, MakesAThirdLegacyAttemptOnlyAfterTwoFailures) {
    // Each row scripts the results in order and says how many may be used. An answer ends the
    // probing even without a usable version, as the last row shows with one attempt.
    const struct {
        std::vector<Result> script;
        std::size_t attempts;
        ClientReply expected;
    } cases[] = {
        {{Result::version("3", 2)}, 1, ClientReply::reported("3", 2)},
        {{Result::failed("a"), Result::version("3", 2)}, 2, ClientReply::reported("3", 2)},
        {{Result::failed("a"), Result::failed("b"), Result::answered()}, 3, ClientReply::legacy()},
        {{Result::answered()}, 1, ClientReply::unreachable("Unexpected reply from the helper.")},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<bool, double>> calls;
        const auto reply = probeHelperVersion(3.0, [&](bool legacy, double timeout) {
            calls.emplace_back(legacy, timeout);
            // at() throws if the probe makes more attempts than the row scripts, so an extra
            // attempt fails the test instead of reading past the end.
            return c.script.at(calls.size() - 1);
        });
        EXPECT_EQ(reply, c.expected);
        ASSERT_EQ(calls.size(), c.attempts);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            // Only the third attempt, index 2, may carry the legacy flag.
            EXPECT_EQ(calls[i].first, i == 2);
            // The total of 3.0 is split into thirds, even when fewer attempts are made.
            EXPECT_DOUBLE_EQ(calls[i].second, 1.0);
        }
    }
    double seen = 0;
    probeHelperVersion(0.0, [&](bool, double timeout) {
        seen = timeout;
        return Result::version("3", 2);
    });
    // A total of zero would give each attempt no time at all; the share has a floor of 0.1.
    EXPECT_DOUBLE_EQ(seen, 0.1);
}

TEST(FolderHelperProbeTest, ConnectionErrorsAreTheThreeConnectionCodes) {
    for (int code : {4097, 4099, 4102})
        EXPECT_TRUE(isHelperConnectionError({"NSCocoaErrorDomain", code, "x"})) << code;
    // Domain and code must both match: another code in the Cocoa domain does not count, nor does
    // 4099 under the helper's own domain.
    EXPECT_FALSE(isHelperConnectionError({"NSCocoaErrorDomain", 4864, "x"}));
    EXPECT_FALSE(isHelperConnectionError({"local.pondrix.MountFolderHelper", 4099, "x"}));
}

}  // namespace
}  // namespace drivlet
