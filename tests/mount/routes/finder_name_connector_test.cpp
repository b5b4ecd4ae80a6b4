/*
 * Follows a mount with a custom volume name from the support check, through the network check and
 * the helper process, to the result or failure the caller sees. The request and response types are
 * tested alone first; then the connector runs with a scripted network and runner, and at last with
 * the real process runner and generated helper scripts. Tables pair each error or reply with the
 * exact reason and message expected. A fake clock shared by the connector and the network check
 * makes the time budget exact without waiting.
 */
#include "mount/routes/finder_name_connector.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

#include "base/error.hpp"
#include "base/json.hpp"
#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "mount/routes/fake_helper_folder.hpp"
#include "mount/routes/finder_name_network_error.hpp"
#include "mount/routes/finder_name_process_error.hpp"
#include "mount/routes/finder_name_process_runner.hpp"
#include "mount/routes/finder_name_request.hpp"
#include "mount/routes/finder_name_response.hpp"

namespace drivlet {
namespace {

using R = ConnectionEventReason;
using NetKind = FinderNameNetworkError::Kind;
using RunKind = FinderNameProcessError::Kind;

// The first flag decides whether a mount is tried at all. The second changes the advice given when
// the helper can't launch or reports "unsupported". The text is shown to the user when the first
// flag is false.
const FinderNameSupport verified{true, true, "available"};
const FinderNameSupport unverified{true, false, "experimental"};

// The host, share, user and custom name here reappear in the expected requests. RequestSizeLimit
// also computes its room from the same values, so a change here must be repeated there.
Share mediaShare() {
    return Share(Uuid(), "Media", "fileserver", "Media", "alice", "Media", false, std::nullopt,
                 std::string("Family Media"));
}

// A network check that answers as scripted and may use up time on the connector's clock.
class ScriptedNetwork final : public FinderNameNetworkChecking {
  public:
    std::exception_ptr error;
    // Stays null when a test uses this class without Fixture; the check then takes no time.
    std::shared_ptr<FakeClock> clock;
    double takes = 0;
    std::vector<std::pair<std::string, double>> calls;

    void check(const std::string& host, double timeout, std::stop_token) override {
        // Recorded before the error is thrown, so a failing check still counts as a call.
        calls.emplace_back(host, timeout);
        // Advancing the clock before the error or return makes the connector see the time as spent
        // in the check.
        if (clock) clock->advance(takes);
        if (error) std::rethrow_exception(error);
    }
};

// A runner that keeps what it was asked and answers as scripted.
class ScriptedFinderRunner final : public FinderNameProcessRunning {
  public:
    // The default is a successful reply, so tests that don't care about the answer can leave it
    // alone.
    std::string reply = R"({"version":1,"code":"ok","stage":"complete"})";
    std::exception_ptr error;
    std::vector<std::pair<std::string, double>> calls;

    std::string run(const std::string& request, double timeout, std::stop_token) override {
        // The request is kept as the exact bytes, which lets tests check its size as well as its
        // parsed members.
        calls.emplace_back(request, timeout);
        if (error) std::rethrow_exception(error);
        return reply;
    }
};

// Owns the scripted parts and keeps them reachable after the connector is built, so a test can set
// their answers first and inspect their calls afterwards.
struct Fixture {
    std::shared_ptr<ScriptedFinderRunner> runner = std::make_shared<ScriptedFinderRunner>();
    std::shared_ptr<ScriptedNetwork> network = std::make_shared<ScriptedNetwork>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(100);
    FinderNameSupport support = verified;

    FinderNameConnector connector() {
        // The network check must share the connector's clock, or the time it uses wouldn't reduce
        // what is left for the helper.
        network->clock = clock;
        // The support callback reads this fixture through its pointer, so the fixture must outlive
        // the connector and stay where it is.
        return FinderNameConnector(
            runner, network, [this] { return support; }, clock);
    }
};

// Flattens both exception types into one value that the tables can compare field by field. The
// numeric codes exist just for mount failures; a cancellation leaves them empty.
struct Failure {
    std::optional<R> reason;  // none: PondrixError::cancelled
    std::string message;
    std::optional<std::uint32_t> smbStatus;
    std::optional<std::int32_t> posixErrno;
};

// Runs a mount; none on success.
std::optional<Failure> mountWith(FinderNameMounting& route,
                                 std::optional<SecretString> password = SecretString("pw"),
                                 double timeout = 40, const Share& share = mediaShare()) {
    try {
        route.mount(share, password, "/Volumes/Media", "Family Media", timeout, {});
    } catch (const MountFailure& failure) {
        // Checked on each mount failure that passes through here: helper output must not be
        // attached to the error, since the request held a password.
        EXPECT_FALSE(failure.commandOutput().has_value());
        return Failure{failure.reason(), failure.message(), failure.smbStatus(),
                       failure.posixErrno()};
    } catch (const PondrixError& error) {
        // The connector reports ordinary failures as MountFailure, so a PondrixError that arrives
        // here has to be a cancellation.
        EXPECT_EQ(error.kind(), PondrixError::Kind::cancelled);
        return Failure{std::nullopt, error.description(), std::nullopt, std::nullopt};
    }
    return std::nullopt;
}

TEST(FinderNameRequest, CompactMembersInOrderForRegisteredAndGuestMounts) {
    FinderNameRequest registered{1,
                                 "fileserver",
                                 "Media",
                                 "alice",
                                 SecretString("p\"w\\\n"),
                                 "/Volumes/Media",
                                 "Family Media",
                                 std::nullopt};
    std::string bytes = registered.encoded();
    // Compared as text because the order of members and the lack of spaces matter here. The quote,
    // backslash and line feed of the password must each come out escaped.
    EXPECT_EQ(bytes, R"({"version":1,"host":"fileserver","share":"Media","user":"alice",)"
                     R"("password":"p\"w\\\n","path":"/Volumes/Media","label":"Family Media"})");
    // Seven members: without a guest value the member is left out, not written as null or false.
    EXPECT_EQ(json::parse(bytes).size(), 7u);
    wipeString(bytes);
    // Wiping also empties the string, so the encoded password can't be read from it by mistake.
    EXPECT_TRUE(bytes.empty());

    FinderNameRequest guest{1,       "fileserver", "Média", "guest", SecretString(""), "/Volumes/M",
                            "Ü\x01", true};
    // Parsed back instead of compared as text, so the check doesn't depend on how accents and the
    // control character are escaped. The guest member makes eight.
    const json::Json parsed = json::parse(guest.encoded());
    EXPECT_EQ(parsed.size(), 8u);
    EXPECT_EQ(parsed["guest"], true);
    EXPECT_EQ(parsed["password"], "");
    EXPECT_EQ(parsed["share"], "Média");
    EXPECT_EQ(parsed["label"], "Ü\x01");

    FinderNameRequest broken = registered;
    // A lone 0xFF byte isn't valid UTF-8 and so can't be put into JSON; encoding must throw
    // instead of replacing the byte and sending a different password.
    broken.password = SecretString("\xff");
    EXPECT_THROW(broken.encoded(), FinderNameRequest::EncodingError);
}

TEST(FinderNameResponse, StrictDecoding) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // A version and a code are required and must have the right type; the other members may be
    // absent or null, and unknown ones are ignored. nativeStatus must fit 32 unsigned bits, so
    // 4294967295 passes and 4294967296 doesn't, while nativeErrno accepts the larger number. A
    // trailing line feed is allowed, a second JSON value isn't.
    const std::vector<Case> cases = {
        {R"({"version":1,"code":"ok"})", true},
        {"{\"version\":1,\"code\":\"ok\",\"stage\":\"complete\"}\n", true},
        {R"({"version":1,"code":"x","stage":null,"nativeStatus":null,"extra":[1]})", true},
        {R"({"version":2,"code":"ok"})", true},  // decodes; the connector rejects the version
        {R"({"version":1,"code":"x","nativeStatus":4294967295,"nativeErrno":4294967296})", true},
        {R"({"version":1,"code":"x","nativeStatus":-1})", false},
        {R"({"version":1,"code":"x","nativeStatus":4294967296})", false},
        {R"({"version":1,"code":"x","nativeErrno":"5"})", false},
        {R"({"version":1,"code":"x","gateReason":1.5})", false},
        {R"({"version":1,"code":"x","stage":3})", false},
        {R"({"version":"1","code":"ok"})", false},
        {R"({"code":"ok"})", false},
        {R"({"version":1})", false},
        {R"([{"version":1,"code":"ok"}])", false},
        {"", false},
        {"{\"version\":1,\"code\":\"ok\"}\n{}", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FinderNameResponse::decode(c.bytes).has_value(), c.valid) << c.bytes;
    }
    const auto full = FinderNameResponse::decode(
        R"({"version":1,"code":"mountFailed","stage":"gate","nativeStatus":7,"nativeErrno":-2,)"
        R"("gateSeen":1,"gateAccepted":0,"gateReason":4,"gateErrno":13})");
    // Stops the test here if decoding failed, because the lines below dereference the result.
    ASSERT_TRUE(full);
    EXPECT_EQ(full->nativeStatus, 7u);
    // Negative errno values are kept as they are, unlike a negative nativeStatus, which makes the
    // whole reply invalid.
    EXPECT_EQ(full->nativeErrno, -2);
    EXPECT_EQ(full->gateSeen, 1);
    EXPECT_EQ(full->gateAccepted, 0);
    EXPECT_EQ(full->gateReason, 4);
    EXPECT_EQ(full->gateErrno, 13);
}

// Builds a failed reply directly, without JSON, so the detail and refusal rules are tested apart
// from decoding.
FinderNameResponse reply(std::optional<std::string> stage, std::optional<std::uint32_t> status,
                         std::optional<std::int64_t> error,
                         std::optional<std::int64_t> gateReason = std::nullopt) {
    FinderNameResponse response;
    response.version = 1;
    response.code = "mountFailed";
    response.stage = std::move(stage);
    response.nativeStatus = status;
    response.nativeErrno = error;
    response.gateReason = gateReason;
    return response;
}

TEST(FinderNameResponse, DetailTextAndSignInRefusal) {
    struct Case {
        FinderNameResponse response;
        std::string detail;
        bool refusal;
    };
    // Zero codes are left out of the text, and the status is printed as eight hex digits:
    // 3221225581 becomes 0xC000006D and 1 becomes 0x00000001. The stage "somewhere" isn't known
    // and an errno of 4294967296 doesn't fit 32 bits, so both vanish. A safety check of 3 shows at
    // stage "gate", but 0, 6 and other stages give none. A refusal needs stage "openServer" with
    // one of three statuses or errno 80; 0xC000006D at "mountShare" doesn't count.
    const std::vector<Case> cases = {
        {reply("openServer", 3221225581u, 0), " (stage: openServer, SMB code: 0xC000006D)", true},
        {reply("openServer", 0xC0000064, std::nullopt),
         " (stage: openServer, SMB code: 0xC0000064)", true},
        {reply("openServer", 0xC000006A, std::nullopt),
         " (stage: openServer, SMB code: 0xC000006A)", true},
        {reply("openServer", 0, 80), " (stage: openServer, errno: 80)", true},
        {reply("openServer", 0xC0000022, 61),
         " (stage: openServer, SMB code: 0xC0000022, errno: 61)", false},
        {reply("mountShare", 0xC000006D, 80),
         " (stage: mountShare, SMB code: 0xC000006D, errno: 80)", false},
        {reply("gate", 0, 0, 3), " (stage: gate, safety check: 3)", false},
        {reply("gate", 0, 0, 0), " (stage: gate)", false},
        {reply("gate", 0, 0, 6), " (stage: gate)", false},
        {reply("mountShare", std::nullopt, std::nullopt, 3), " (stage: mountShare)", false},
        {reply("somewhere", 0, 4294967296), "", false},
        {reply(std::nullopt, 1, -2147483648LL), " (SMB code: 0x00000001, errno: -2147483648)",
         false},
        {reply(std::nullopt, std::nullopt, std::nullopt), "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.response.detailText(), c.detail);
        // Tested beside the text because the two can differ: a reply may show a code and errno and
        // still not be a sign-in refusal.
        EXPECT_EQ(c.response.isSignInRefusal(), c.refusal) << c.detail;
    }
}

TEST(FinderNameConnector, UnsupportedFeatureRefusesBeforeAnything) {
    Fixture f;
    // The first flag is off, so the connector must pass on this text unchanged.
    f.support = {false, false, "Custom volume names are turned off here."};
    auto connector = f.connector();
    const auto failure = mountWith(connector);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->reason, R::configuration);
    EXPECT_EQ(failure->message, "Custom volume names are turned off here.");
    // Neither the network nor the helper may be touched, so the refusal has to come before the
    // preflight.
    EXPECT_TRUE(f.network->calls.empty());
    EXPECT_TRUE(f.runner->calls.empty());
}

TEST(FinderNameConnector, PreflightErrorTable) {
    struct Case {
        std::exception_ptr error;
        std::optional<R> reason;
        std::string message;
    };
    const std::string unreachable =
        "Could not reach the SMB server from Drivlet. Check Local Network access and server "
        "reachability, then retry.";
    // The kinds of network error have their own texts where the user can act on them. An exception
    // of another type is treated like an unreachable server, and both ways of reporting a
    // cancellation end without a reason.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(FinderNameNetworkError(NetKind::localNetworkDenied)),
         R::networkUnavailable,
         "The system blocked Drivlet's local network access. Check that no firewall or security "
         "policy keeps Drivlet from the server, quit older Drivlet copies, then restart the "
         "computer if access is still blocked."},
        {std::make_exception_ptr(FinderNameNetworkError(NetKind::timedOut)), R::timedOut,
         "Could not reach the SMB server from Drivlet before the volume-name mount. Check Local "
         "Network access and server reachability, then retry."},
        {std::make_exception_ptr(FinderNameNetworkError(NetKind::cancelled)), std::nullopt,
         "Operation cancelled."},
        {std::make_exception_ptr(CancellationError()), std::nullopt, "Operation cancelled."},
        {std::make_exception_ptr(FinderNameNetworkError(NetKind::unreachable)),
         R::networkUnavailable, unreachable},
        {std::make_exception_ptr(std::runtime_error("other")), R::networkUnavailable, unreachable},
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps the recorded calls of one case out of the next.
        Fixture f;
        f.network->error = c.error;
        auto connector = f.connector();
        const auto failure = mountWith(connector);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->reason, c.reason) << c.message;
        EXPECT_EQ(failure->message, c.message);
        // A failed preflight must end the mount, so the password never reaches a helper process.
        EXPECT_TRUE(f.runner->calls.empty());
    }
}

TEST(FinderNameConnector, RunnerErrorTable) {
    const std::string incomplete =
        "The volume-name helper could not complete. Refresh mount status before retrying.";
    const std::string unverifiedLaunch =
        "Custom volume names don't work on this system version yet. Turn the custom name off to "
        "mount normally, and please tell us your system version.";
    struct Case {
        std::exception_ptr error;
        FinderNameSupport support;
        std::optional<R> reason;
        std::string message;
    };
    // Wraps the kind in its real exception type, so the connector catches it the way it would
    // catch one from the real runner.
    const auto process = [](RunKind kind) {
        return std::make_exception_ptr(FinderNameProcessError(kind));
    };
    // A launch failure is the one error here whose text depends on the second support flag: a
    // verified system points to the installation, an unverified one to the system version. Invalid
    // output keeps the general text even when unverified. Timeouts and incomplete runs ask for a
    // status refresh, since the mount may have gone through before the helper stopped.
    const std::vector<Case> cases = {
        {process(RunKind::cancelled), verified, std::nullopt, "Operation cancelled."},
        {std::make_exception_ptr(CancellationError()), verified, std::nullopt,
         "Operation cancelled."},
        {process(RunKind::timedOut), verified, R::timedOut,
         "The volume-name mount timed out. Refresh mount status before retrying."},
        {process(RunKind::launchFailed), verified, R::configuration,
         "The volume-name helper is unavailable in this app build. Reinstall or update Drivlet."},
        {process(RunKind::launchFailed), unverified, R::configuration, unverifiedLaunch},
        {process(RunKind::invalidRequest), verified, R::unknown, incomplete},
        {process(RunKind::invalidOutput), unverified, R::unknown, incomplete},
        {std::make_exception_ptr(std::runtime_error("other")), verified, R::unknown, incomplete},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.support = c.support;
        f.runner->error = c.error;
        auto connector = f.connector();
        const auto failure = mountWith(connector);
        ASSERT_TRUE(failure);
        // An empty reason on both sides stands for a cancellation, so it must match exactly and
        // not count as unknown.
        EXPECT_EQ(failure->reason, c.reason) << c.message;
        EXPECT_EQ(failure->message, c.message);
    }
}

TEST(FinderNameConnector, ReplyCodeTable) {
    struct Case {
        std::string reply;
        FinderNameSupport support;
        bool guest;
        std::optional<R> reason;  // none with an empty message: success
        std::string message;
        std::optional<std::uint32_t> smbStatus;
        std::optional<std::int32_t> posixErrno;
    };
    const std::string refused =
        ". Check the saved account and password. If the share mounts with the custom volume name "
        "turned off, the server accepts only Kerberos sign-in for this account, which custom "
        "volume names can't use yet: allow password sign-in for the account on that server, or "
        "leave the custom name off.";
    // The code picks the kind of failure and the stage picks the wording within "mountFailed". The
    // numeric codes reach the caller just for sign-in refusals: 0xC000006D and errno 80 are passed
    // on, while errno 65 and 3221225676 (0xC00000CC) appear in the message but leave both fields
    // empty. For a guest the openServer text drops the saved credentials. A reply with version 2
    // decodes, yet it is rejected like plain garbage.
    const std::vector<Case> cases = {
        {R"({"version":1,"code":"ok","stage":"complete"})", verified, false, std::nullopt, "",
         std::nullopt, std::nullopt},
        {R"({"version":1,"code":"unsupported","stage":"platform"})", verified, false,
         R::configuration,
         "The SMB mount interface did not match the version verified for custom volume names "
         "(stage: platform). Turn off the custom volume name to mount normally on this computer.",
         std::nullopt, std::nullopt},
        {R"({"version":1,"code":"unsupported","stage":"gate","gateReason":2})", unverified, false,
         R::configuration,
         "Custom volume names don't work on this system version yet (stage: gate, safety check: "
         "2). Turn the custom name off to mount normally, and please tell us your system version.",
         std::nullopt, std::nullopt},
        {R"({"version":1,"code":"sourceMismatch","stage":"gate","nativeStatus":0,)"
         R"("nativeErrno":0,"gateReason":3})",
         verified, false, R::configuration,
         "The volume-name helper rejected the requested share or mount folder (stage: gate, "
         "safety check: 3). Check the share and Mount At settings.",
         std::nullopt, std::nullopt},
        {R"({"version":1,"code":"invalidRequest","stage":"request"})", verified, false,
         R::configuration,
         "The volume-name helper rejected the requested share or mount folder (stage: request). "
         "Check the share and Mount At settings.",
         std::nullopt, std::nullopt},
        {R"({"version":1,"code":"invalidDestination","stage":"preflight"})", verified, false,
         R::configuration,
         "The volume-name helper rejected the requested share or mount folder (stage: "
         "preflight). Check the share and Mount At settings.",
         std::nullopt, std::nullopt},
        {R"({"version":1,"code":"mountFailed","stage":"openServer","nativeStatus":3221225581,)"
         R"("nativeErrno":0})",
         verified, false, R::authentication,
         "The SMB server refused the sign-in (stage: openServer, SMB code: 0xC000006D)" + refused,
         0xC000006D, std::nullopt},
        {R"({"version":1,"code":"mountFailed","stage":"openServer","nativeStatus":0,)"
         R"("nativeErrno":80})",
         verified, true, R::authentication,
         "The SMB server refused the sign-in (stage: openServer, errno: 80)" + refused,
         std::nullopt, 80},
        {R"({"version":1,"code":"mountFailed","stage":"openServer","nativeErrno":65})", verified,
         true, R::unknown,
         "Could not open the SMB session. Check server reachability (stage: openServer, errno: "
         "65). Refresh mount status before retrying.",
         std::nullopt, std::nullopt},
        {R"({"version":1,"code":"mountFailed","stage":"openServer","nativeErrno":65})", verified,
         false, R::unknown,
         "Could not open the SMB session. Check server reachability and saved credentials "
         "(stage: openServer, errno: 65). Refresh mount status before retrying.",
         std::nullopt, std::nullopt},
        {R"({"version":1,"code":"mountFailed","stage":"mountShare","nativeStatus":3221225676})",
         verified, false, R::unknown,
         "Could not mount the SMB share. Check the share and local mount folder (stage: "
         "mountShare, SMB code: 0xC00000CC). Refresh mount status before retrying.",
         std::nullopt, std::nullopt},
        {R"({"version":1,"code":"mountFailed","stage":"gate","gateReason":4})", verified, false,
         R::unknown,
         "The native SMB mount failed after the volume-name safety check (stage: gate, safety "
         "check: 4). Refresh mount status before retrying.",
         std::nullopt, std::nullopt},
        {R"({"version":1,"code":"mountFailed","stage":"url"})", verified, false, R::unknown,
         "The SMB server did not complete the volume-name mount (stage: url). Refresh mount "
         "status before retrying.",
         std::nullopt, std::nullopt},
        {R"({"version":1,"code":"mountFailed"})", verified, false, R::unknown,
         "The SMB server did not complete the volume-name mount. Refresh mount status before "
         "retrying.",
         std::nullopt, std::nullopt},
        {R"({"version":1,"code":"internalError","stage":"stdio"})", verified, false, R::unknown,
         "The volume-name helper failed (stage: stdio). Refresh mount status before retrying.",
         std::nullopt, std::nullopt},
        {R"({"version":2,"code":"ok"})", verified, false, R::unknown,
         "The volume-name helper returned an invalid response. Refresh mount status.", std::nullopt,
         std::nullopt},
        {"garbage", verified, false, R::unknown,
         "The volume-name helper returned an invalid response. Refresh mount status.", std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.support = c.support;
        f.runner->reply = c.reply;
        auto connector = f.connector();
        // Passing no password is what makes the mount a guest mount; the share keeps its user
        // name.
        const auto failure =
            mountWith(connector, c.guest ? std::nullopt : std::optional(SecretString("pw")));
        // Handles success first, because the assertion below requires a failure.
        if (!c.reason) {
            EXPECT_FALSE(failure.has_value()) << c.reply;
            continue;
        }
        ASSERT_TRUE(failure) << c.reply;
        EXPECT_EQ(failure->reason, c.reason) << c.reply;
        EXPECT_EQ(failure->message, c.message);
        // Separate from the message, because callers can act on these codes without parsing text.
        // A zero in the reply must arrive as no value, as in the first refusal with errno 0.
        EXPECT_EQ(failure->smbStatus, c.smbStatus) << c.reply;
        EXPECT_EQ(failure->posixErrno, c.posixErrno) << c.reply;
    }
}

TEST(FinderNameConnector, SendsTheShareToTheHelperWithinTheTime) {
    Fixture f;
    f.network->takes = 15;
    auto connector = f.connector();
    EXPECT_FALSE(mountWith(connector, SecretString("pw"), 40).has_value());
    ASSERT_EQ(f.network->calls.size(), 1u);
    // The preflight gets the full 40 seconds as its limit, not a share of it.
    EXPECT_EQ(f.network->calls[0], std::make_pair(std::string("fileserver"), 40.0));
    ASSERT_EQ(f.runner->calls.size(), 1u);
    // The helper gets what the preflight left over: 40 - 15 = 25 seconds on the fake clock.
    EXPECT_DOUBLE_EQ(f.runner->calls[0].second, 25);
    const json::Json registered = json::parse(f.runner->calls[0].first);
    // Compared as parsed values, so the order of members is not tested again here.
    EXPECT_EQ(registered, json::parse(R"({"version":1,"host":"fileserver","share":"Media",)"
                                      R"("user":"alice","password":"pw",)"
                                      R"("path":"/Volumes/Media","label":"Family Media"})"));

    // The same connector is used a second time, so this request is found at index 1.
    EXPECT_FALSE(mountWith(connector, std::nullopt, 40).has_value());
    const json::Json guest = json::parse(f.runner->calls[1].first);
    // The share still names alice, but a guest mount must send "guest" with an empty password and
    // the extra guest member.
    EXPECT_EQ(guest["user"], "guest");
    EXPECT_EQ(guest["password"], "");
    EXPECT_EQ(guest["guest"], true);
    EXPECT_EQ(guest.size(), 8u);
}

TEST(FinderNameConnector, NoTimeLeftAfterThePreflight) {
    Fixture f;
    // The preflight uses up exactly the 40 seconds given, so the boundary itself counts as timed
    // out.
    f.network->takes = 40;
    auto connector = f.connector();
    const auto failure = mountWith(connector, SecretString("pw"), 40);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->reason, R::timedOut);
    EXPECT_EQ(failure->message,
              "The volume-name mount timed out. Refresh mount status before retrying.");
    // With nothing left, the helper isn't started at all, even with a zero timeout. The message is
    // the same as for a timeout inside the helper.
    EXPECT_TRUE(f.runner->calls.empty());
}

TEST(FinderNameConnector, RequestSizeLimit) {
    FinderNameRequest empty{1,
                            "fileserver",
                            "Media",
                            "alice",
                            SecretString(""),
                            "/Volumes/Media",
                            "Family Media",
                            std::nullopt};
    // Everything but the password is already counted, so this is the number of bytes the password
    // may add. The members must match those that mountWith sends, or the limit would be missed by
    // the difference.
    const std::size_t room = finderNameRequestLimit - empty.encoded().size();

    Fixture f;
    auto connector = f.connector();
    // The letter p needs no escaping, so each one adds exactly one byte and the request ends right
    // on the limit. A quote would add two.
    EXPECT_FALSE(mountWith(connector, SecretString(std::string(room, 'p'))).has_value());
    ASSERT_EQ(f.runner->calls.size(), 1u);
    EXPECT_EQ(f.runner->calls[0].first.size(), finderNameRequestLimit);

    const auto failure = mountWith(connector, SecretString(std::string(room + 1, 'p')));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->reason, R::configuration);
    EXPECT_EQ(failure->message, "The volume-name request is too large.");
    // Still the one call from the first mount: the oversized request was refused before it reached
    // the runner.
    EXPECT_EQ(f.runner->calls.size(), 1u);
}

// The connector over the real runner and generated helper scripts.
TEST(FinderNameConnector, WithHelperScripts) {
    testing::FakeHelperFolder folder;
    const std::string incomplete =
        "The volume-name helper could not complete. Refresh mount status before retrying.";
    std::string padded = R"({"version":1,"code":"ok","stage":"complete"})";
    // Fills with spaces up to 1023 bytes and ends with a line feed, giving exactly 1024. JSON
    // permits such spaces, so just the size is under test.
    padded += std::string(1023 - padded.size(), ' ') + "\n";
    ASSERT_EQ(padded.size(), 1024u);
    struct Case {
        std::string reply;
        int status;
        std::optional<R> reason;
        std::string message;
    };
    // 1024 bytes of output are accepted and 1025 are not. The exit status has to agree with the
    // code: "ok" with status 1 is rejected, while "mountFailed" with status 1 is read and
    // explained. Empty output also counts as an incomplete run, even with status 0.
    const std::vector<Case> cases = {
        {padded, 0, std::nullopt, ""},
        {padded + " ", 0, R::unknown, incomplete},
        {"{\"version\":1,\"code\":\"ok\",\"stage\":\"complete\"}\n", 1, R::unknown, incomplete},
        {"", 0, R::unknown, incomplete},
        {"{\"version\":1,\"code\":\"mountFailed\",\"stage\":\"openServer\",\"nativeStatus\":"
         "3221225581,\"nativeErrno\":0,\"gateSeen\":0,\"gateAccepted\":0,\"gateReason\":0,"
         "\"gateErrno\":0}\n",
         1, R::authentication,
         "The SMB server refused the sign-in (stage: openServer, SMB code: 0xC000006D). Check "
         "the saved account and password. If the share mounts with the custom volume name turned "
         "off, the server accepts only Kerberos sign-in for this account, which custom volume "
         "names can't use yet: allow password sign-in for the account on that server, or leave "
         "the custom name off."},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The growing index gives each case its own script and reply file, so no case overwrites
        // another's.
        const std::string helper =
            folder.replying("helper" + std::to_string(index++), c.reply, c.status);
        // No fake clock is passed, because a real process takes real time. The scripted network
        // has none either and succeeds at once.
        FinderNameConnector connector(std::make_shared<FinderNameProcessRunner>(helper),
                                      std::make_shared<ScriptedNetwork>(), [] { return verified; });
        const auto failure = mountWith(connector);
        if (!c.reason) {
            EXPECT_FALSE(failure.has_value()) << (failure ? failure->message : "");
            continue;
        }
        ASSERT_TRUE(failure) << c.reply;
        EXPECT_EQ(failure->reason, c.reason);
        EXPECT_EQ(failure->message, c.message);
    }

    // The request reaches the helper's input whole.
    const std::string captured = folder.file("request");
    // cat reads to the end of the input before printf runs, so the success reply proves that the
    // file is complete and the input was closed.
    const std::string recorder = folder.script(
        "recorder", "/bin/cat > " + captured +
                        "\nprintf '{\"version\":1,\"code\":\"ok\",\"stage\":\"complete\"}\\n'");
    FinderNameConnector recording(std::make_shared<FinderNameProcessRunner>(recorder),
                                  std::make_shared<ScriptedNetwork>(), [] { return verified; });
    EXPECT_FALSE(mountWith(recording, std::nullopt).has_value());
    // Parsing fails on a cut request, so this checks the whole of it and not just the two members
    // below.
    const json::Json request = json::parse(testing::fileContents(captured));
    EXPECT_EQ(request["guest"], true);
    EXPECT_EQ(request["label"], "Family Media");

    // A missing helper: the launch text that matches the build.
    for (const auto& [support, text] : std::vector<std::pair<FinderNameSupport, std::string>>{
             {verified,
              "The volume-name helper is unavailable in this app build. Reinstall or update "
              "Drivlet."},
             {unverified,
              "Custom volume names don't work on this system version yet. Turn the custom name off "
              "to mount normally, and please tell us your system version."}}) {
        // The path names a file that was not created, so the launch itself fails. The callback
        // takes its own copy of the support value instead of referring to the loop's.
        FinderNameConnector missing(
            std::make_shared<FinderNameProcessRunner>(folder.file("absent")),
            std::make_shared<ScriptedNetwork>(), [support = support] { return support; });
        const auto failure = mountWith(missing);
        ASSERT_TRUE(failure);
        // Both cases count as configuration failures; just the advice differs with the second
        // support flag, as in the scripted table above.
        EXPECT_EQ(failure->reason, R::configuration);
        EXPECT_EQ(failure->message, text);
    }
}

}  // namespace
}  // namespace drivlet
