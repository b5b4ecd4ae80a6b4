// The application's start, to the moment its control socket answers a status request, beside a
// bare Qt window's start to the moment it answers on a socket of its own (bench_bare_window), in
// turns in one run, offscreen: with an empty library and with 5,000 saved shares. Then, with
// --idle, the application's resident memory after it has been left alone for a minute with its
// main window open, over 5,000 and over 50,000 shares, beside the bare window's after as long.
// Goals: start at most 2x the bare window's with an empty library and 3x with 5,000 shares, and
// with 10,000 keyring items at most 2x the keyring's listing of them alone; at rest at most
// 60 MB with 5,000 shares and 150 MB with 50,000.
//
// The application runs as on a desktop: beside a running Secret Service (a private
// gnome-keyring on a private session bus) that holds 500 saved passwords: for every tenth of
// 5,000 shares, every hundredth of 50,000 (each item written costs the keyring a rewrite of its
// whole file, so that thousands would take the better part of an hour to place).
// Only a successful status reply counts as the answer; a reply such as "Drivlet is still
// starting." (sent after a request waited its 30 s) does not. Each round also times the
// keyring's listing of those passwords alone, as the application takes it, in this process: the
// floor under a start that must know which shares have one. Then the keyring is given 9,500
// more of the application's own items (for shares no library holds), 10,000 in all, and the
// start with 5,000 shares and the listing alone are timed again in turns.
//
// Runs in a scratch home, never the user's (the shares never reconnect by themselves):
//   tests/platform/with_keyring.sh tests/cli/with_scratch_home.sh build/bench/bench_app_start
//       [rounds] [--idle [seconds]] [--baseline OTHER-BUILD/Drivlet.app]
// --baseline times another build's application in the same turns (before and after a change).

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include "in_turns.hpp"
#include "keyring_items.hpp"
#include "library/keychain_credential_store.hpp"
#include "library/library_document_codec.hpp"
#include "platform/places/app_paths.hpp"
#include "process_probe.hpp"

namespace {

namespace fs = std::filesystem;
using drivlet::Share;
using Clock = std::chrono::steady_clock;

extern "C" char** environ;

pid_t spawn(const std::vector<std::string>& arguments) {
    std::vector<std::string> strings(arguments);
    std::vector<char*> argv;
    for (auto& argument : strings) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("QT_QPA_PLATFORM=") && !variable.starts_with("DISPLAY=") &&
            !variable.starts_with("WAYLAND_DISPLAY="))
            environment.emplace_back(variable);
    }
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

struct Started {
    pid_t pid = -1;
    double milliseconds = -1;
    std::size_t replyBytes = 0;
};

// Whether a reply is a real answer: a successful one (the application's share list, or the
// bare window's own line). A failure reply, "Drivlet is still starting." among them, is not.
bool answered(const std::string& reply) {
    return reply.find("\"ok\":true") != std::string::npos;
}

// Starts the program and asks its socket every 2 ms until it answers (at most 120 s, so that
// a start slower than a request's own 30 s is still measured rather than cut short).
Started startAndAsk(const std::vector<std::string>& program, const std::string& socketPath,
                    const std::string& request) {
    fs::remove(socketPath);
    const auto begin = Clock::now();
    Started started;
    started.pid = spawn(program);
    if (started.pid < 0) return started;
    while (Clock::now() - begin < std::chrono::seconds(120)) {
        if (auto reply = drivlet::bench::askOverSocket(socketPath, request);
            reply && answered(*reply)) {
            started.milliseconds =
                std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            started.replyBytes = reply->size();
            return started;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return started;
}

// Saves 500 passwords, for shares spread evenly over the library, in the running keyring as
// the application would.
bool savePasswords(const std::string& libraryBytes) {
    drivlet::KeychainCredentialStore store{std::string(drivlet::applicationKeychainService)};
    const drivlet::LibraryDocument document = drivlet::LibraryDocumentCodec::decode(libraryBytes);
    const std::size_t stride = std::max<std::size_t>(1, document.shares.size() / 500);
    for (std::size_t i = 0; i < document.shares.size(); i += stride) {
        try {
            store.save(drivlet::SecretString("password " + std::to_string(i)),
                       document.shares[i].id);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "could not save a password in the keyring: %s\n", error.what());
            return false;
        }
    }
    return true;
}

// The figures in milliseconds, in the order measured.
std::string listed(const std::vector<double>& values) {
    std::string text;
    for (const double value : values) {
        if (!text.empty()) text += ", ";
        text += std::to_string(static_cast<long>(value + 0.5));
    }
    return text;
}

// Shares that never reconnect by themselves, at Mount At paths in the scratch home.
std::string libraryOf(int count, const std::string& home) {
    std::vector<Share> shares;
    shares.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        Share share(drivlet::Uuid::random(), "Share " + number,
                    "server" + std::to_string(i % 40) + ".invalid", "share" + number,
                    "user" + std::to_string(i % 25), "share" + number, false);
        share.mountAtPath = home + "/Mounts/" + number;
        shares.push_back(std::move(share));
    }
    std::vector<drivlet::ShareGroup> groups;
    for (int g = 0; g < 20 && count > 0; ++g) {
        drivlet::ShareGroup group{drivlet::Uuid::random(), "Group " + std::to_string(g), {}};
        for (int i = g; i < count; i += 20)
            group.memberIDs.push_back(shares[static_cast<std::size_t>(i)].id);
        groups.push_back(std::move(group));
    }
    return drivlet::LibraryDocumentCodec::encode(drivlet::LibraryDocument(shares, groups));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    std::optional<int> idleSeconds;
    std::string baseline;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--idle") {
            idleSeconds = i + 1 < argc && std::isdigit(argv[i + 1][0]) ? std::atoi(argv[++i]) : 60;
        } else if (argument == "--baseline" && i + 1 < argc) {
            baseline = argv[++i];
        } else {
            rounds = std::atoi(argv[i]);
        }
    }
    const std::string home = drivlet::app_paths::homeFolder();
    if (!drivlet::bench::isScratchHome(home)) {
        std::cerr << "run inside tests/cli/with_scratch_home.sh\n";
        return 2;
    }
    const std::string data = drivlet::app_paths::dataFolder();
    drivlet::bench::makePrivateFolder(data);
    const std::string library = data + "/library.json";
    const std::string controlSocket = drivlet::app_paths::controlFolder() + "/control.sock";
    const std::string bareSocket = home + "/bare.sock";
    const std::string status = "{\"command\":\"status\",\"schema\":1}\n";
    const std::vector<std::string> application = {DRIVLET_APPLICATION};
    const std::vector<std::string> old = {baseline + "/Contents/MacOS/Drivlet"};
    const std::vector<std::string> bare = {DRIVLET_BARE_WINDOW, bareSocket};
    std::map<int, std::string> libraries;
    for (int count : {0, 5000, 50000}) libraries[count] = libraryOf(count, home);
    if (std::getenv("DRIVLET_TEST_KEYRING_PID") == nullptr) {
        std::cerr << "run inside tests/platform/with_keyring.sh, which starts a keyring\n";
        return 2;
    }
    const auto savingBegan = Clock::now();
    const std::vector<int> withPasswords =
        idleSeconds ? std::vector<int>{5000, 50000} : std::vector<int>{5000};
    int saved = 0;
    for (int count : withPasswords) {
        if (!savePasswords(libraries[count])) return 1;
        saved += 500;
    }
    std::printf("keyring: %d saved passwords (500 per library), placed in %.1f s\n", saved,
                std::chrono::duration<double>(Clock::now() - savingBegan).count());
    const auto place = [&](int count) {
        if (count == 0) {
            fs::remove(library);
        } else {
            std::ofstream(library, std::ios::binary | std::ios::trunc) << libraries[count];
        }
    };

    if (idleSeconds) {
        // Starts the program, leaves it alone for the given seconds counted from its first real
        // answer (not from its start) and reads its resident memory; none when it never
        // answered.
        const auto resting = [&](const std::vector<std::string>& program,
                                 const std::string& socket) -> std::optional<double> {
            const Started started = startAndAsk(program, socket, status);
            std::optional<double> resident;
            if (started.milliseconds >= 0) {
                std::this_thread::sleep_for(std::chrono::seconds(*idleSeconds));
                resident = drivlet::bench::residentMegabytes(started.pid);
            }
            if (started.pid > 0) stop(started.pid);
            return resident;
        };
        bool met = true;
        // The reference: a bare Qt window of the same size, left alone as long.
        const std::optional<double> bareResident = resting(bare, bareSocket);
        if (!bareResident) {
            std::fprintf(stderr, "the bare window did not answer\n");
            return 1;
        }
        for (const auto& [count, goal] : {std::pair{5000, 60.0}, std::pair{50000, 150.0}}) {
            for (const bool other : {false, true}) {
                if (other && baseline.empty()) continue;
                place(count);
                const std::optional<double> measured =
                    resting(other ? old : application, controlSocket);
                if (!measured) {
                    std::fprintf(stderr, "the application did not answer\n");
                    return 1;
                }
                const double resident = *measured;
                if (other) {
                    std::printf("  baseline build, %d shares: VmRSS %.1f MB\n", count, resident);
                    continue;
                }
                const bool ok = resident <= goal;
                met = met && ok;
                std::printf(
                    "at rest, %d shares, window open: VmRSS %.1f MB after %d s; reference, a "
                    "bare Qt window at rest: %.1f MB; ratio %.2f; goal <= %.0f MB %s\n",
                    count, resident, *idleSeconds, *bareResident, resident / *bareResident, goal,
                    ok ? "met" : "MISSED");
            }
        }
        std::printf("load average: %s\ngoals: %s\n", drivlet::bench::loadAverage().c_str(),
                    met ? "met" : "MISSED");
        return 0;
    }

    drivlet::KeychainCredentialStore keyring{std::string(drivlet::applicationKeychainService)};
    // Each program's start in turns, the bare window's beside each library size.
    std::map<std::string, std::vector<double>> times;
    std::size_t statusBytes = 0;
    const auto time = [&](const std::string& name, const std::vector<std::string>& program,
                          const std::string& socket, int count) {
        place(count);
        const Started started = startAndAsk(program, socket, status);
        if (started.pid > 0) stop(started.pid);
        if (started.milliseconds < 0) {
            std::fprintf(stderr, "%s did not answer\n", name.c_str());
            std::exit(1);
        }
        if (count == 5000 && name == "application, 5000 shares") statusBytes = started.replyBytes;
        times[name].push_back(started.milliseconds);
    };
    for (int round = -1; round < rounds; ++round) {
        for (int count : {0, 5000}) {
            const std::string size = std::to_string(count) + " shares";
            time("bare window", bare, bareSocket, 0);
            time("application, " + size, application, controlSocket, count);
            if (!baseline.empty()) time("baseline, " + size, old, controlSocket, count);
        }
        // The floor under a start with passwords: the keyring's listing alone, as the
        // application takes it, in this process already connected to the keyring.
        const auto listingBegan = Clock::now();
        if (!keyring.savedAccounts()) {
            std::fprintf(stderr, "the keyring could not be listed\n");
            return 1;
        }
        times["keyring listing"].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - listingBegan).count());
        if (round < 0) times.clear();
    }
    fs::remove(library);

    const double reference = drivlet::bench::median(times["bare window"]);
    bool met = true;
    for (const auto& [count, goal] : {std::pair{0, 2.0}, std::pair{5000, 3.0}}) {
        const std::string size = std::to_string(count) + " shares";
        const double subject = drivlet::bench::median(times["application, " + size]);
        const bool ok = subject / reference <= goal;
        met = met && ok;
        std::printf(
            "start to control socket answering, %s: %.1f ms; reference, a bare Qt "
            "window's start: %.1f ms; ratio %.2f; goal <= %.1f %s\n",
            size.c_str(), subject, reference, subject / reference, goal, ok ? "met" : "MISSED");
        if (!baseline.empty()) {
            const double before = drivlet::bench::median(times["baseline, " + size]);
            std::printf("  baseline build, %s: %.1f ms; ratio %.2f\n", size.c_str(), before,
                        before / reference);
        }
    }
    const double listing = drivlet::bench::median(times["keyring listing"]);
    std::printf(
        "the keyring's listing of its %d items alone, in this process: %.1f ms; ratio %.2f to "
        "the bare window's start\n",
        saved, listing, listing / reference);
    std::printf("status reply with 5000 shares: %zu bytes (%.0f per share)\n", statusBytes,
                static_cast<double>(statusBytes) / 5000);

    // 10,000 of the application's items: the start with 5,000 shares beside the listing of
    // those items alone, in turns. Goal: the start at most 2x the listing.
    const int many = 10000;
    const auto placingBegan = Clock::now();
    if (!drivlet::bench::placeKeyringItems(many - saved)) return 1;
    std::printf("keyring: %d items, the last %d placed in %.1f s\n", many, many - saved,
                std::chrono::duration<double>(Clock::now() - placingBegan).count());
    std::map<std::string, std::vector<double>> manyTimes;
    for (int round = 0; round < std::max(3, rounds / 3); ++round) {
        place(5000);
        const Started started = startAndAsk(application, controlSocket, status);
        if (started.pid > 0) stop(started.pid);
        if (started.milliseconds < 0) {
            std::fprintf(stderr, "the application did not answer beside %d items\n", many);
            return 1;
        }
        manyTimes["start"].push_back(started.milliseconds);
        if (!baseline.empty()) {
            const Started before = startAndAsk(old, controlSocket, status);
            if (before.pid > 0) stop(before.pid);
            manyTimes["baseline"].push_back(before.milliseconds);
        }
        const auto listingBegan = Clock::now();
        const auto accounts = keyring.savedAccounts();
        if (!accounts || accounts->size() != static_cast<std::size_t>(many)) {
            std::fprintf(stderr, "the keyring's listing did not hold its %d items\n", many);
            return 1;
        }
        manyTimes["listing"].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - listingBegan).count());
    }
    fs::remove(library);
    const double manyStart = drivlet::bench::median(manyTimes["start"]);
    const double manyListing = drivlet::bench::median(manyTimes["listing"]);
    const bool manyMet = manyStart <= 2 * manyListing;
    met = met && manyMet;
    std::printf(
        "start to control socket answering, 5000 shares, %d keyring items: %.1f ms (each: %s); "
        "the keyring's listing of them alone: %.1f ms (each: %s); ratio %.2f; goal <= 2.0 %s\n",
        many, manyStart, listed(manyTimes["start"]).c_str(), manyListing,
        listed(manyTimes["listing"]).c_str(), manyStart / manyListing,
        manyMet ? "met" : "MISSED");
    if (!baseline.empty()) {
        std::printf("  baseline build, 5000 shares, %d keyring items: %.1f ms (each: %s)\n", many,
                    drivlet::bench::median(manyTimes["baseline"]),
                    listed(manyTimes["baseline"]).c_str());
    }
    std::printf("load average: %s\ngoals: %s\n", drivlet::bench::loadAverage().c_str(),
                met ? "met" : "MISSED");
    return 0;
}
