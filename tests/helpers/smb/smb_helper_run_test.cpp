#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "helpers/smb/helper_outcome.hpp"
#include "helpers/smb/smb_helper.hpp"

namespace drivlet {
namespace {

using C = HelperCode;
using S = HelperStage;

// One row: the arguments of concludeMount in call order, then the expected code, stage and exit
// status. Rows are filled by position, so swapping seen and accepted would still compile.
struct ConclusionCase {
    std::uint32_t reason;
    std::int32_t seen;
    std::int32_t accepted;
    bool failedStep;
    S reached;
    C code;
    S stage;
    int exitStatus;
};

TEST(HelperConclusion, GateVerdictThenFailedStepThenGateAccount) {
    // Reasons 1, 2 and 3 name their own code at the gate stage, even with a failed step: {2, 1, 0,
    // true} gives unsupported. Success takes reason 5 with seen 1, accepted 1 and no failed step;
    // {5, 2, 1} fails because two mounts were seen. With reason 0 the stage reached is blamed.
    const ConclusionCase cases[] = {
        {5, 1, 1, false, S::mountShare, C::ok, S::complete, 0},
        {2, 1, 0, true, S::mountShare, C::unsupported, S::gate, 1},
        {3, 1, 0, true, S::mountShare, C::sourceMismatch, S::gate, 1},
        {1, 1, 0, true, S::mountShare, C::invalidDestination, S::gate, 1},
        {1, 2, 1, false, S::mountShare, C::invalidDestination, S::gate, 1},
        {4, 1, 1, true, S::mountShare, C::mountFailed, S::gate, 1},
        {0, 0, 0, true, S::url, C::mountFailed, S::url, 1},
        {0, 0, 0, true, S::openServer, C::mountFailed, S::openServer, 1},
        {0, 0, 0, true, S::mountShare, C::mountFailed, S::mountShare, 1},
        // The client claims success but the gate never passed the mount.
        {0, 0, 0, false, S::mountShare, C::mountFailed, S::mountShare, 1},
        {5, 1, 0, false, S::mountShare, C::mountFailed, S::mountShare, 1},
        {5, 2, 1, false, S::mountShare, C::mountFailed, S::mountShare, 1},
        // A failed step outweighs a mount the gate saw succeed.
        {5, 1, 1, true, S::mountShare, C::mountFailed, S::mountShare, 1},
        {7, 1, 1, false, S::mountShare, C::mountFailed, S::gate, 1},
    };
    for (const ConclusionCase& c : cases) {
        const HelperConclusion result =
            concludeMount(c.reason, c.seen, c.accepted, c.failedStep, c.reached);
        SCOPED_TRACE(::testing::Message()
                     << "reason " << c.reason << " seen " << c.seen << " accepted " << c.accepted
                     << " failed " << c.failedStep << " at " << helperStageWord(c.reached));
        // Words are compared instead of enum values so that a mismatch prints readable names.
        EXPECT_EQ(helperCodeWord(result.code), helperCodeWord(c.code));
        EXPECT_EQ(helperStageWord(result.stage), helperStageWord(c.stage));
        EXPECT_EQ(result.exitStatus, c.exitStatus);
    }
}

// A gate and a client that play their part as scripted and log what the run asked of them.
class ScriptedGate final : public LabelGateCalls {
  public:
    // Answers for successive targetIsSafe calls, taken from the front. A full run asks twice; once
    // the list is used up the answer is 0, so an extra check would count as unsafe.
    std::vector<int> safeAnswers{1, 1};
    // The count probeMount leaves behind; 0 plays a probe that did not reach the gate.
    int probeSeen = 1;
    // What reason() reports once a mount was seen. From 4 up, a single seen mount also counts as
    // accepted.
    std::uint32_t verdict = 5;
    std::vector<std::string> log;
    std::int32_t seenCount = 0;

    int platformSupported() override { return 1; }
    int targetIsSafe(const std::string&, bool) override {
        log.push_back("safe?");
        const int answer = safeAnswers.empty() ? 0 : safeAnswers.front();
        if (!safeAnswers.empty()) safeAnswers.erase(safeAnswers.begin());
        return answer;
    }
    // Logs just the host and port, enough to show that the gate gets "[fe80::1]" without its
    // brackets and an unset port as 0.
    int configure(const std::string&, const std::string& host, const std::string&,
                  const std::string&, const std::string&, std::int32_t port, bool, bool) override {
        log.push_back("configure " + host + " " + std::to_string(port));
        return 1;
    }
    void probeMount() override {
        log.push_back("probe");
        seenCount = probeSeen;
    }
    void resetCount() override {
        log.push_back("reset");
        seenCount = 0;
    }
    std::int32_t seen() override { return seenCount; }
    // Derived from the count: after one mount with verdict 5 this is 1, and with verdict 3 or a
    // count of 2 it is 0.
    std::int32_t accepted() override { return seenCount == 1 && verdict >= 4 ? 1 : 0; }
    std::uint32_t reason() override { return seenCount == 0 ? 0 : verdict; }
    std::int32_t gateErrno() override { return 0; }
};

class ScriptedClient final : public SmbClientCalls {
  public:
    explicit ScriptedClient(ScriptedGate& gate) : gate_(gate) {}
    std::uint32_t openStatus = 0;
    std::string urlSeen;
    char* lastUrl = nullptr;

    // Joins the parts exactly as given, without encoding, so the test sees what the run passed in.
    // The tests compare lastUrl with null only and read the text from urlSeen.
    char* createUrl(const std::string& user, const std::string& password, const std::string& host,
                    const std::string& share, int port) override {
        gate_.log.push_back("url");
        const std::string url = "smb://" + user + ":" + password + "@" + host + ":" +
                                std::to_string(port) + "/" + share;
        lastUrl = static_cast<char*>(std::malloc(url.size() + 1));
        std::memcpy(lastUrl, url.c_str(), url.size() + 1);
        return lastUrl;
    }
    std::uint32_t openServer(const char* url, platform::SMBHANDLE* server) override {
        gate_.log.push_back("open");
        // Copied as text, so it can be checked after the run whatever becomes of the caller's
        // buffer.
        urlSeen = url;
        // Set on both paths, because the run reports errno next to the status of a refused
        // session.
        errno = openStatus != 0 ? ECONNREFUSED : 0;
        *server = openStatus == 0 ? reinterpret_cast<platform::SMBHANDLE>(&handle_) : nullptr;
        return openStatus;
    }
    std::uint32_t mountShare(platform::SMBHANDLE, const std::string&, const std::string&) override {
        gate_.log.push_back("mount");
        // Stands for the mount reaching the gate: from here accepted() gives 1 and reason() gives
        // the verdict.
        gate_.seenCount = 1;
        return 0;
    }
    void releaseServer(platform::SMBHANDLE) override { gate_.log.push_back("release"); }

  private:
    ScriptedGate& gate_;
    // Only its address is used, as a session handle that is not null.
    int handle_ = 0;
};

class ScriptedStdio final : public HelperStdio {
  public:
    explicit ScriptedStdio(ScriptedGate& gate) : gate_(gate) {}
    bool divertWorks = true;
    bool divert() override {
        gate_.log.push_back("divert");
        return divertWorks;
    }
    void restore() override { gate_.log.push_back("restore"); }

  private:
    ScriptedGate& gate_;
};

HelperRequest mediaRequest() {
    HelperRequest request;
    request.host = "[fe80::1]";
    request.share = "Media";
    request.user = "alice";
    request.password = SecretString("secret");
    request.path = "/Volumes/Family";
    request.label = "Family Media";
    return request;
}

// The folder check and the gate's setup come before the probe, and the reset after it keeps the
// probe from being counted as the real mount. The folder is checked again between opening the
// session and mounting.
TEST(HelperRun, ArmsProbesThenMountsWithStandardOutputDiverted) {
    ScriptedGate gate;
    ScriptedClient client(gate);
    ScriptedStdio stdio(gate);
    const HelperOutcome outcome = mountRequest(mediaRequest(), gate, client, stdio);
    EXPECT_EQ(helperCodeWord(outcome.code), "ok");
    EXPECT_EQ(helperStageWord(outcome.stage), "complete");
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(gate.log,
              (std::vector<std::string>{"safe?", "configure fe80::1 0", "probe", "reset", "divert",
                                        "url", "open", "safe?", "mount", "release", "restore"}));
    // An unset port is -1 in the URL but 0 for the gate, and the URL keeps the brackets around the
    // IPv6 address.
    EXPECT_EQ(client.urlSeen, "smb://alice:secret@[fe80::1]:-1/Media");
}

TEST(HelperRun, FolderChangedDuringTheSessionIsRefusedBeforeTheMount) {
    ScriptedGate gate;
    // The folder passes the first check and fails the second, when the session is already open. So
    // the log lacks "mount" but must still end with the release and the restore.
    gate.safeAnswers = {1, 0};
    ScriptedClient client(gate);
    ScriptedStdio stdio(gate);
    const HelperOutcome outcome = mountRequest(mediaRequest(), gate, client, stdio);
    EXPECT_EQ(helperCodeWord(outcome.code), "invalidDestination");
    EXPECT_EQ(helperStageWord(outcome.stage), "preflight");
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(gate.log,
              (std::vector<std::string>{"safe?", "configure fe80::1 0", "probe", "reset", "divert",
                                        "url", "open", "safe?", "release", "restore"}));
}

TEST(HelperRun, ProbeThatMissesTheGateStopsBeforeAnySession) {
    ScriptedGate gate;
    gate.probeSeen = 0;
    ScriptedClient client(gate);
    ScriptedStdio stdio(gate);
    const HelperOutcome outcome = mountRequest(mediaRequest(), gate, client, stdio);
    EXPECT_EQ(helperCodeWord(outcome.code), "internalError");
    EXPECT_EQ(helperStageWord(outcome.stage), "probe");
    // No "reset" and no "divert": the run ends at the probe, so there is nothing to restore
    // either.
    EXPECT_EQ(gate.log, (std::vector<std::string>{"safe?", "configure fe80::1 0", "probe"}));
}

TEST(HelperRun, FailedRedirectionStopsBeforeTheUrl) {
    ScriptedGate gate;
    ScriptedClient client(gate);
    ScriptedStdio stdio(gate);
    stdio.divertWorks = false;
    const HelperOutcome outcome = mountRequest(mediaRequest(), gate, client, stdio);
    EXPECT_EQ(helperCodeWord(outcome.code), "internalError");
    EXPECT_EQ(helperStageWord(outcome.stage), "stdio");
    // A null pointer shows that the URL, which carries the password, was not even built.
    EXPECT_EQ(client.lastUrl, nullptr);
}

TEST(HelperRun, RefusedSessionReportsItsStatusAndErrno) {
    ScriptedGate gate;
    ScriptedClient client(gate);
    ScriptedStdio stdio(gate);
    // Any status but 0 makes the scripted client return a null server and set ECONNREFUSED; both
    // numbers must reach the outcome unchanged.
    client.openStatus = 0xC000006D;
    const HelperOutcome outcome = mountRequest(mediaRequest(), gate, client, stdio);
    EXPECT_EQ(helperCodeWord(outcome.code), "mountFailed");
    EXPECT_EQ(helperStageWord(outcome.stage), "openServer");
    EXPECT_EQ(outcome.nativeStatus, 0xC000006Du);
    EXPECT_EQ(outcome.nativeErrno, ECONNREFUSED);
    EXPECT_EQ(gate.log.back(), "restore");
}

TEST(HelperReply, NineMembersOnOneLine) {
    ScriptedGate gate;
    // The gate members of the reply come from these two values: seen 1 with verdict 4 gives
    // accepted 1 and reason 4.
    gate.seenCount = 1;
    gate.verdict = 4;
    HelperOutcome outcome;
    outcome.code = HelperCode::mountFailed;
    outcome.stage = HelperStage::gate;
    // Printed as an unsigned decimal, 3221225506, while the negative errno below keeps its sign.
    outcome.nativeStatus = 0xC0000022;
    outcome.nativeErrno = -5;
    EXPECT_EQ(replyLine(outcome, gate),
              R"({"code":"mountFailed","gateAccepted":1,"gateErrno":0,"gateReason":4,)"
              R"("gateSeen":1,"nativeErrno":-5,"nativeStatus":3221225506,"stage":"gate",)"
              R"("version":1})"
              "\n");
}

}  // namespace
}  // namespace drivlet
