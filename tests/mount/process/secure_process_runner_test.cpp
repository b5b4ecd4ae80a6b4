/*
 * Runs generated shell scripts through SecureProcessRunner and checks the exit status, the text
 * and the flags it returns. Each test writes its tools into a private folder, starts them on the
 * runner and compares the whole result, parts of it, or the error text that secureFailure
 * extracts. Prompting scripts print what they read, or its length, so the output proves both that
 * the password arrived and that it was hidden. Marker files, process ids and the zombie check
 * cover effects that the result doesn't show. Timing checks use the real clock with wide margins.
 */
#include "mount/process/secure_process_runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/error.hpp"
#include "library/connection_event_reason.hpp"
#include "library/mount_failure.hpp"
#include "library/pondrix_error.hpp"
#include "mount/process/child_environment.hpp"
#include "mount/process/child_process_checks.hpp"
#include "mount/process/command_data_runner.hpp"
#include "mount/process/tool_paths.hpp"
#include "support/fake_tool.hpp"

namespace drivlet {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const std::string refusedText = "This password requires the native SMB connector.";

using testing::awaitLine;
using testing::openDescriptorCount;
using testing::processEnded;
using testing::zombieChildLeft;

struct SecureToolFolder : testing::FakeToolFolder {
    SecureToolFolder() : FakeToolFolder("pty") {}
};

// Supplies an empty argument list and defaults for the rest: no password, an output limit of 4000
// and a 5 second deadline. The redaction test depends on this 4000, because that value also limits
// the text after redaction while other limits don't.
SecureProcessResult runSecure(const std::string& tool,
                              std::optional<SecretString> secret = std::nullopt,
                              std::int64_t limit = 4000, double timeout = 5,
                              std::stop_token stop = {}) {
    return SecureProcessRunner().run(tool, {}, secret, timeout, limit, std::move(stop));
}

// The message of the PondrixError a run throws; "(cancelled)" for a cancellation.
std::string secureFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const PondrixError& error) {
        // The kind is tested first, so a cancellation is recognised without comparing its text.
        // Exceptions of unrelated types pass through and fail the calling test.
        return error.kind() == PondrixError::Kind::cancelled ? "(cancelled)" : error.payload();
    }
    // Differs from each text the tests expect, so an action that throws nothing fails the
    // comparison.
    return "(no error)";
}

// Reads the typed line and shows it; the runner's redaction must hide it again.
const std::string echoesPassword = "read -r pw; printf 'got:%s\\n' \"$pw\"";

TEST(SecureProcessRunnerTest, RefusesRequestsItCannotTypeSafelyBeforeStartingAnything) {
    SecureToolFolder folder;
    const std::string marker = folder.file("ran");
    // The script would create the marker if it ever started, which makes the file's absence at the
    // end proof for all the refusals above it.
    const std::string tool = folder.script("touch", "/usr/bin/touch " + marker);
    const std::string nul(1, '\0');
    EXPECT_EQ(secureFailure([&] { runSecure(tool + nul); }), refusedText);
    EXPECT_EQ(
        secureFailure([&] { SecureProcessRunner().run(tool, {"a" + nul}, std::nullopt, 5, {}); }),
        refusedText);
    // One character over the longest accepted password (900), then a tab, a line feed and an
    // invisible zero-width space. A line feed would end the typed line early, so the tool would
    // read just "a".
    for (const std::string& secret : {std::string(901, 'x'), std::string("a\tb"),
                                      std::string("a\nb"), std::string("a\u200Bb")}) {
        EXPECT_EQ(secureFailure([&] { runSecure(tool, SecretString(secret)); }), refusedText)
            << secret.size();
    }
    // A limit of zero is refused; it doesn't mean unlimited output.
    EXPECT_EQ(secureFailure([&] { runSecure(tool, std::nullopt, 0); }), refusedText);

    std::stop_source stopped;
    stopped.request_stop();
    // The stop was requested before the call, and CancellationError is expected. A stop during a
    // run is checked further down through secureFailure, as a PondrixError of kind cancelled.
    EXPECT_THROW(runSecure(tool, std::nullopt, 4000, 5, stopped.get_token()), CancellationError);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(SecureProcessRunnerTest, TypesThePasswordOnlyAtAPromptAndRedactsIt) {
    SecureToolFolder folder;
    struct Case {
        std::string prompt;  // printf commands of the tool before it reads
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"printf 'Password:'", "Password:got:[redacted]"},
        {"printf 'Password for alice: '", "Password for alice: got:[redacted]"},
        {"printf 'PASSWORD FOR ALICE:'", "PASSWORD FOR ALICE:got:[redacted]"},
        // The prompt arrives in two reads.
        {"printf 'Pass'; /bin/sleep 0.2; printf 'word:'", "Password:got:[redacted]"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string tool =
            folder.script("prompt" + std::to_string(i), cases[i].prompt + "; " + echoesPassword);
        const SecureProcessResult result = runSecure(tool, SecretString("s3cret pass"));
        // The script ends its output with a line feed, yet the expected text stops at
        // "[redacted]": line ends at the end of the output are trimmed. The third field is true
        // because the password was typed, the fourth false because nothing was cut.
        EXPECT_EQ(result, (SecureProcessResult{0, cases[i].expected, true, false}))
            << cases[i].prompt << " -> " << result.output;
    }

    // The longest password typed whole; an empty one is a bare line feed.
    const std::string length =
        folder.script("length", "printf 'Password:'; read -r pw; printf 'len:%s' \"${#pw}\"");
    // The script prints the length it read instead of the password, so redaction can't hide a lost
    // character. 900 is accepted here and 901 is refused in the first test.
    EXPECT_EQ(runSecure(length, SecretString(std::string(900, 'p'))).output, "Password:len:900");
    EXPECT_EQ(runSecure(length, SecretString("")),
              (SecureProcessResult{0, "Password:len:0", true, false}));
}

TEST(SecureProcessRunnerTest, NeverTypesWithoutAPromptOrWhileEchoIsOn) {
    SecureToolFolder folder;
    const std::string typed = folder.file("typed");
    // Text without a prompt word: nothing typed, the tool's status and lines (CR LF) returned.
    const std::string chatty =
        folder.script("chatty", "printf 'user: alice\\nserver: nas\\n'; /bin/sleep 0.2; exit 4");
    // The terminal turns each line feed into CR LF, and the last pair is trimmed. The password was
    // supplied but not typed, so the third field stays false although the run itself succeeded.
    EXPECT_EQ(runSecure(chatty, SecretString("pw")),
              (SecureProcessResult{4, "user: alice\r\nserver: nas", false, false}));

    // The tool switches echo back on before it prompts, so a typed password would show on the
    // terminal. The runner must give up at this prompt; the file would reveal a line that was sent
    // anyway.
    const std::string echoing = folder.script(
        "echoing", "/bin/stty echo; printf 'Password:'; read -r pw; echo \"$pw\" > " + typed);
    EXPECT_EQ(secureFailure([&] { runSecure(echoing, SecretString("pw")); }),
              "The SMB command did not provide a secure password prompt.");
    // Gives a tool that did receive the line time to write the file, so that its absence means
    // something.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(std::filesystem::exists(typed));

    // Bytes that are not UTF-8 read as U+FFFD.
    const std::string binary = folder.script("binary", "printf '\\377ok'");
    EXPECT_EQ(runSecure(binary).output, "\uFFFDok");

    const std::string killed = folder.script("killed", "kill -TERM $$");
    // A tool ended by a signal reports 128 plus the signal number: SIGTERM is 15, so 143.
    EXPECT_EQ(runSecure(killed).status, 143);
    // A tool that can't be started gives status 127 with empty output, as a shell would, and no
    // exception.
    EXPECT_EQ(runSecure(folder.file("missing")), (SecureProcessResult{127, "", false, false}));
    EXPECT_FALSE(zombieChildLeft());

    // A thread that has ended but is not joined yet when the tool starts: a sanitizer's exit
    // checks in the child took it for a leak and turned 127 into their own status.
    std::atomic<bool> ended = false;
    std::thread endedThread([&] { ended = true; });
    while (!ended) std::this_thread::yield();
    // The flag is set while the thread is still running its last statements; the pause lets it
    // really end.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runSecure(folder.file("missing")).status, 127);
    // Joining must wait until after the run, or the ended but unjoined thread would no longer
    // exist when the child starts.
    endedThread.join();
}

TEST(SecureProcessRunnerTest, CutsOutputAtTheLimitWithoutStoppingTheTool) {
    SecureToolFolder folder;
    const std::string finished = folder.file("finished");
    // Prints the password and a space 500 times. The length of the password therefore decides
    // whether the raw output passes the limit.
    const std::string many = "i=0; while [ $i -lt 500 ]; do printf '%s ' \"$pw\"; i=$((i+1)); done";
    const std::string tool = folder.script(
        "long", "printf 'Password:'; read -r pw; " + many + "; echo done > " + finished);

    // With a password, cut output is withheld entirely; the tool still ran to its end.
    SecureProcessResult result = runSecure(tool, SecretString("0123456789"));
    // The raw text is 9 + 500 * 11 = 5509 characters, over the limit of 4000. A cut could split a
    // password and leave a piece that redaction doesn't recognise, so no text at all is returned.
    EXPECT_EQ(result, (SecureProcessResult{0, "", true, true}));
    EXPECT_EQ(awaitLine(finished), "done\n");

    // Redaction lengthens "pw" to "[redacted]": the default limit cuts the text to 4000
    // characters, any other limit does not.
    result = runSecure(tool, SecretString("pw"));
    // With "pw" the raw text is 9 + 500 * 3 = 1509 characters, under the limit, so the flag stays
    // false even though the longer redacted text is shortened afterwards.
    EXPECT_FALSE(result.outputTruncated);
    EXPECT_EQ(result.output.size(), 4000u);
    EXPECT_EQ(result.output.substr(0, 19), "Password:[redacted]");
    result = runSecure(tool, SecretString("pw"), 65536);
    // "Password:" gives 9 characters and each "[redacted] " 11, less the trimmed last space: 5508.
    EXPECT_EQ(result.output.size(), 9 + 500 * 11 - 1);
    EXPECT_EQ(result.output.find("pw"), std::string::npos);

    // Without a password the first bytes are kept.
    const std::string digits = folder.script("digits", "printf 0123456789abcdef");
    EXPECT_EQ(runSecure(digits, std::nullopt, 10),
              (SecureProcessResult{0, "0123456789", false, true}));
}

TEST(SecureProcessRunnerTest, GivesHomeOnlyToTheSmbToolsAndNothingElseOfOurs) {
    SecureToolFolder folder;
    // ${HOME-none} prints "none" just when HOME is unset, so an empty HOME would be told apart
    // from a missing one.
    const std::string body =
        "printf '%s|%s|%s|%s' \"$PATH\" \"$LC_ALL\" \"$TERM\" \"${HOME-none}\"";
    ToolPaths fakes;
    fakes.smbutil = folder.script("smbutil", body);
    fakes.diskutil = folder.script("diskutil", body);
    // The fake paths count as the real tools while this object lives; HOME is granted by that
    // identity.
    ToolPaths::Replacement replacement(fakes);
    const std::string fixed = "/usr/bin:/bin:/usr/sbin:/sbin|C|dumb|";
    EXPECT_EQ(runSecure(fakes.smbutil).output, fixed + realHomeDirectory());
    EXPECT_EQ(runSecure(fakes.diskutil).output, fixed + "none");
    // Only the terminal reaches the tool, on 0 to 2 (3 is the listing itself).
    EXPECT_EQ(
        SecureProcessRunner().run("/bin/ls", {"-1", "/proc/self/fd"}, std::nullopt, 5, {}).output,
        "0\r\n1\r\n2\r\n3");
}

TEST(SecureProcessRunnerTest, DeadlineKillsTheToolAndWhatItStarted) {
    SecureToolFolder folder;
    const std::string pidFile = folder.file("pid");
    // The background sleep's id is saved before the shell replaces itself with a second sleep.
    // Killing the tool alone would leave the first one running.
    const std::string tool = folder.script(
        "hangs", "/bin/sleep 30 & echo $! > " + pidFile + "; printf 'working'; exec /bin/sleep 30");
    const auto start = SteadyClock::now();
    try {
        runSecure(tool, SecretString("pw"), 4000, 0.5);
        // Reached if the run returns normally, which would otherwise pass without a check.
        ADD_FAILURE() << "no timeout";
    } catch (const MountFailure& secureFailure) {
        EXPECT_EQ(secureFailure.reason(), ConnectionEventReason::timedOut);
        EXPECT_EQ(secureFailure.message(),
                  "The SMB command timed out. Check the network and refresh mount status before "
                  "retrying.");
        // The tool printed "working" before the deadline, but the failure must not carry that
        // text.
        EXPECT_EQ(secureFailure.commandOutput(), std::nullopt);
    }
    // Far from the 30 s for which the tool and its background process would run.
    EXPECT_LT(SteadyClock::now() - start, 10s);
    EXPECT_TRUE(processEnded(std::stoi(awaitLine(pidFile))));
    EXPECT_FALSE(zombieChildLeft());
}

TEST(SecureProcessRunnerTest, CancellationAtThePromptEndsTheRunPromptly) {
    SecureToolFolder folder;
    const std::string pidFile = folder.file("pid");
    const std::string tool =
        folder.script("waits", "echo $$ > " + pidFile + "; printf 'Password:'; read -r pw");
    std::stop_source stop;
    std::jthread canceller([&] {
        awaitLine(pidFile);
        // The pid file is written before the prompt, so the pause lets the tool reach its read
        // before the stop arrives.
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    const auto start = SteadyClock::now();
    EXPECT_EQ(secureFailure([&] { runSecure(tool, std::nullopt, 4000, 10, stop.get_token()); }),
              "(cancelled)");
    // Well before the 10 s deadline that a run deaf to the cancellation would end at.
    EXPECT_LT(SteadyClock::now() - start, 5s);
    const pid_t child = std::stoi(awaitLine(pidFile));
    EXPECT_FALSE(zombieChildLeft());
    // The runner must already have collected the child. Had it not, waitpid would return 0 or the
    // child's id instead of failing with ECHILD.
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(SecureProcessRunnerTest, ManyShortRunsBesideToolRunsLeakNothing) {
    SecureToolFolder folder;
    const std::string tool = folder.script("short", "printf 'Password:'; " + echoesPassword);
    // Counted before any run starts, as the baseline for the leak check at the end.
    const std::size_t before = openDescriptorCount();
    std::atomic<int> good = 0;
    std::atomic<int> clean = 0;
    {
        // The threads join when this vector leaves the block, so the counters and descriptors are
        // read after all runs have finished.
        std::vector<std::jthread> workers;
        for (int worker = 0; worker < 3; ++worker) {
            workers.emplace_back([&] {
                for (int i = 0; i < 20; ++i) {
                    if (runSecure(tool, SecretString("pw")).output == "Password:got:[redacted]")
                        ++good;
                }
            });
        }
        // Spawned tools started meanwhile must never inherit a terminal opened for a run.
        workers.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                const CommandDataResult listing = CommandDataRunner().run(
                    {"/bin/ls", {"-1", "/proc/self/fd"}, 5, 4096, 4096}, {});
                // 3 is the descriptor ls opens to read the folder. A further number would be a
                // terminal leaked from a run on another thread.
                if (listing.stdout == "0\n1\n2\n3\n") ++clean;
            }
        });
    }
    // Three workers with 20 runs each; the listing thread adds 20 of its own.
    EXPECT_EQ(good, 60);
    EXPECT_EQ(clean, 20);
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_FALSE(zombieChildLeft());
}

}  // namespace
}  // namespace drivlet
