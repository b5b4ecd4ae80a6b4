// The reconnection state machine over 2,000 automatically reconnecting shares in 100 groups and a
// mount table of 300 records, half of them the shares' own mounts. Target: one observed input
// plus the status of every share (what the controller does after every mount-table read) under
// 20 ms.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "library/library_validation.hpp"
#include "library/mount_identity.hpp"
#include "reconnect/reconnect_state_machine.hpp"

namespace drivlet {
namespace {

constexpr int shareCount = 2000;
constexpr int groupCount = 100;
constexpr int recordCount = 300;

LibraryDocument largeLibrary() {
    LibraryDocument document;
    for (int i = 0; i < shareCount; ++i) {
        const std::string number = std::to_string(i);
        // Servers written in mixed case, with trailing dots and brackets; accounts with
        // domains; some names outside ASCII, some shares at explicit folders or Mount At paths.
        std::string server = "FileServer" + std::to_string(i % 60) + ".Example";
        if (i % 5 == 0) server += ".";
        if (i % 9 == 0) server = "[" + server + "]";
        Share share(Uuid::random(), (i % 4 == 0 ? "Ñame " : "Name ") + number, server,
                    "Share" + number, "DOMAIN\\user" + std::to_string(i % 20),
                    i % 3 == 0 ? "Folder " + number : "Share" + number, true);
        if (i % 7 == 0) share.mountAtPath = "/Users/me/Mounts/" + number;
        document.shares.push_back(std::move(share));
    }
    for (int g = 0; g < groupCount; ++g) {
        ShareGroup group{Uuid::random(), "Group " + std::to_string(g), {}};
        for (int i = g; i < shareCount; i += groupCount * 2)
            group.memberIDs.push_back(document.shares[static_cast<std::size_t>(i)].id);
        document.groups.push_back(std::move(group));
    }
    return document;
}

// Half the records are mounts of library shares as the mount table reports them (lower-case
// host, account with ";"), the other half volumes of servers the library does not know.
std::vector<MountRecord> mountTable(const LibraryDocument& document) {
    std::vector<MountRecord> records;
    for (int i = 0; i < recordCount / 2; ++i) {
        const Share& share = document.shares[static_cast<std::size_t>(i * 13)];
        std::string account = share.username;
        std::replace(account.begin(), account.end(), '\\', ';');
        records.push_back(MountRecord{MountIdentity::normalizedHost(share.server), share.shareName,
                                      account, LibraryValidation::requestedPath(share),
                                      "52:" + std::to_string(i)});
    }
    for (int i = 0; i < recordCount / 2; ++i) {
        records.push_back(MountRecord{
            "other" + std::to_string(i % 30) + ".example", "Foreign" + std::to_string(i), "guest",
            "/Volumes/Foreign " + std::to_string(i), "53:" + std::to_string(i)});
    }
    return records;
}

void BM_ObservedAndEveryStatus(benchmark::State& state) {
    const LibraryDocument document = largeLibrary();
    const std::vector<MountRecord> full = mountTable(document);
    // Every other input one mount is gone, so that consecutive inputs differ.
    std::vector<MountRecord> lessOne = full;
    lessOne.erase(lessOne.begin() + 40);

    ReconnectStateMachine machine(document, {});
    machine.handle(ReconnectInput::networkAvailable(true), ReconnectTime(0, 0), 0.5);
    double now = 1;
    std::size_t mounted = 0;
    bool toggle = false;
    for (auto _ : state) {
        toggle = !toggle;
        auto effects = machine.handle(ReconnectInput::observed(toggle ? full : lessOne),
                                      ReconnectTime(now, now), 0.5);
        benchmark::DoNotOptimize(effects);
        mounted = 0;
        for (const Share& share : document.shares) {
            const auto status = machine.status(share.id);
            if (status == ReconnectStatus::mounted()) ++mounted;
        }
        now += 0.001;
    }
    state.SetLabel(std::to_string(mounted) + " shares mounted");
}
BENCHMARK(BM_ObservedAndEveryStatus)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_LibraryCommitted(benchmark::State& state) {
    LibraryDocument document = largeLibrary();
    ReconnectStateMachine machine(document, {});
    machine.handle(ReconnectInput::networkAvailable(true), ReconnectTime(0, 0), 0.5);
    machine.handle(ReconnectInput::observed(mountTable(document)), ReconnectTime(1, 1), 0.5);
    int round = 0;
    for (auto _ : state) {
        document.shares[1000].name = "Renamed " + std::to_string(round++);
        benchmark::DoNotOptimize(
            machine.handle(ReconnectInput::libraryCommitted(document), ReconnectTime(2, 2), 0.5));
    }
}
BENCHMARK(BM_LibraryCommitted)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace drivlet

BENCHMARK_MAIN();
