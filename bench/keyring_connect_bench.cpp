// `drivlet-cli connect Media` from fresh starts of the application, beside a keyring that holds
// many items of the application's own schema (the saved passwords of other shares), against the
// private smbd of with_smbd.sh. Each start must mount the share with its saved password: the
// server's log shows each sign-in and its outcome, and a refused one counts as a failed start.
// Load the machine while it runs (a parallel build, busy loops) to see it under load.
// With --stopped-keyring the keyring is stopped once the application has started, and the
// connect must fail in words, with no sign-in at the server and no number in any text.
//
// As root, from the source tree:
//   tests/support/with_smbd.sh tests/platform/with_keyring.sh tests/cli/with_scratch_home.sh
//       build/bench/bench_keyring_connect [--starts N] [--items N] [--stopped-keyring]
// (one command line).

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "base/secret_string.hpp"
#include "e2e/e2e_support.hpp"
#include "keyring_items.hpp"
#include "library/keychain_credential_store.hpp"
#include "reconnect/file_reconnect_intent_store.hpp"
#include "support/smbd_log.hpp"

extern char** environ;

namespace drivlet::testing {
namespace {

int starts = 5;
int items = 10000;
bool stoppedKeyring = false;

double secondsSince(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// The application as a user on a machine without a display starts it, with this process's
// environment (the private bus, the scratch home) but not the server's password.
pid_t startApp(const std::string& log) {
    std::vector<std::string> line{"/usr/bin/env"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (!variable.starts_with("DISPLAY=") && !variable.starts_with("WAYLAND_DISPLAY=") &&
            !variable.starts_with("QT_QPA_PLATFORM=") &&
            !variable.starts_with("DRIVLET_TEST_SMB_PASSWORD="))
            line.push_back(variable);
    }
    line.push_back("QT_QPA_PLATFORM=offscreen");
    line.push_back(DRIVLET_APP);
    return spawnLogged(line, log);
}

TEST(KeyringConnectBench, ConnectMountsWithTheSavedPasswordFromEveryStart) {
    if (!environment("DRIVLET_TEST_SMB_UNAVAILABLE").empty())
        GTEST_SKIP() << environment("DRIVLET_TEST_SMB_UNAVAILABLE");
    ASSERT_FALSE(environment("DRIVLET_TEST_SMB_HOST").empty()) << "run inside with_smbd.sh";
    ASSERT_FALSE(environment("DRIVLET_TEST_KEYRING_PID").empty()) << "run inside with_keyring.sh";
    ASSERT_FALSE(environment("DRIVLET_SCRATCH_HOME").empty()) << "run inside with_scratch_home.sh";
    ASSERT_NO_FATAL_FAILURE(giveTheNamespaceANetwork());
    const pid_t keyring = std::stoi(environment("DRIVLET_TEST_KEYRING_PID"));

    const std::string home = app_paths::homeFolder();
    const std::string data = app_paths::dataFolder();
    fs::create_directories(data);
    fs::permissions(data, fs::perms(0700));
    const std::string mediaPath = home + "/Mounts/Media";
    fs::create_directories(mediaPath);
    const Share media(Uuid::random(), "Media", environment("DRIVLET_TEST_SMB_HOST"),
                      environment("DRIVLET_TEST_SMB_SHARE"), environment("DRIVLET_TEST_SMB_USER"),
                      "Media", true, mediaPath);
    writeFile(fs::path(data) / "library.json",
              LibraryDocumentCodec::encode(LibraryDocument({media}, {})), fs::perms(0600));
    // Paused: only the connects mount it.
    FileReconnectIntentStore(data + "/reconnection.json").save({media.id});

    const auto placing = std::chrono::steady_clock::now();
    ASSERT_TRUE(bench::placeKeyringItems(items - 1));
    KeychainCredentialStore(std::string(applicationKeychainService))
        .save(SecretString(environment("DRIVLET_TEST_SMB_PASSWORD")), media.id);
    std::printf("keyring: %d items of the application's schema, placed in %.1f s\n", items,
                secondsSince(placing));

    int mounted = 0;
    for (int start = 1; start <= starts; ++start) {
        const int signInsBefore = loggedSignIns(false);
        const int refusedBefore = refusedSignIns();
        const std::string log = data + "/app-" + std::to_string(start) + ".log";
        const auto began = std::chrono::steady_clock::now();
        const pid_t app = startApp(log);
        ASSERT_GT(app, 0);
        ASSERT_TRUE(waitUntil(60, [&] {
            return hasControlSocket(app_paths::controlFolder()) || isGoneOrZombie(app);
        })) << readFile(log);
        if (stoppedKeyring) {
            ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
        }
        const auto connecting = std::chrono::steady_clock::now();
        const ToolRun connect =
            runTool(DRIVLET_CLI, {"connect", "Media", "--json", "--timeout", "60"});
        const double connectSeconds = secondsSince(connecting);
        if (stoppedKeyring) ::kill(keyring, SIGCONT);
        ToolRun status = runTool(DRIVLET_CLI, {"status", "--json"});
        const json::Json row = shareRow(status, "Media");
        // The server logs a sign-in from its own process.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const int signIns = loggedSignIns(false) - signInsBefore;
        const int refused = refusedSignIns() - refusedBefore;
        const bool ok = connect.exitCode == 0 && mountTableLists(mediaPath) &&
                        readFile(mediaPath + "/greeting.txt") == "hello from the server\n";
        mounted += ok ? 1 : 0;
        std::printf(
            "start %d: %s; connect answered after %.2f s (%.2f s after the start); "
            "sign-ins at the server: %d, refused: %d\n  answer: %s\n  last error: %s\n",
            start, ok ? "mounted" : "not mounted", connectSeconds, secondsSince(began), signIns,
            refused, connect.standardOutput.c_str(),
            row.is_object() && row.contains("last_error") ? json::dump(row.at("last_error")).c_str()
                                                          : "none");
        if (stoppedKeyring) {
            const json::Json answer = json::parse(connect.standardOutput);
            ASSERT_TRUE(answer.is_object()) << connect.standardOutput << connect.standardError;
            EXPECT_EQ(answer.at("error").at("message"),
                      "Saved password could not be read: the keyring did not answer in time.");
            EXPECT_NE(answer.at("error").at("reason"), "authentication");
            EXPECT_EQ(signIns, 0) << "a sign-in went out without the saved password";
            const std::string lastError =
                row.is_object() && row.contains("last_error") && row.at("last_error").is_string()
                    ? row.at("last_error").get<std::string>()
                    : "";
            for (const std::string& text : {answer.at("error").at("message").get<std::string>(),
                                            lastError, connect.standardError})
                EXPECT_EQ(text.find_first_of("0123456789"), std::string::npos) << text;
        } else {
            EXPECT_TRUE(ok) << connect.standardOutput << connect.standardError << readFile(log);
            EXPECT_EQ(refused, 0);
        }
        runTool("/usr/bin/fusermount3", {"-u", "-z", mediaPath});
        ::kill(app, SIGTERM);
        if (!waitUntil(30, [&] { return isGoneOrZombie(app); })) ::kill(app, SIGKILL);
        ::waitpid(app, nullptr, 0);
    }
    std::printf("mounted from %d of %d starts\n", mounted, starts);
}

}  // namespace
}  // namespace drivlet::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--starts" && i + 1 < argc) {
            drivlet::testing::starts = std::atoi(argv[++i]);
        } else if (argument == "--items" && i + 1 < argc) {
            drivlet::testing::items = std::atoi(argv[++i]);
        } else if (argument == "--stopped-keyring") {
            drivlet::testing::stoppedKeyring = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
