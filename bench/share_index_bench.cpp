// The main window's search and the mount matching over 5,000 shares in 200 groups and 50 mount
// records: the plain rules (the baseline) beside the prepared indexes.
// Targets: one search pass under 1 ms; countSharesWithMounts under 2 ms; rebuilding the mount
// index after a records change under 2 ms; rebuilding both after a library change under 50 ms.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "library/share_matching.hpp"
#include "library/share_mount_index.hpp"
#include "library/share_scope.hpp"
#include "library/share_search_index.hpp"

namespace drivlet {
namespace {

constexpr int shareCount = 5000;
constexpr int groupCount = 200;
constexpr int recordCount = 50;

struct Library {
    std::shared_ptr<const std::vector<Share>> shares;
    std::shared_ptr<const std::vector<ShareGroup>> groups;
    std::shared_ptr<const std::vector<MountRecord>> records;
};

Library largeLibrary() {
    std::vector<Share> shares;
    for (int i = 0; i < shareCount; ++i) {
        const std::string number = std::to_string(i);
        // A third default-located, a seventh at a Mount At path, the rest in folders of their
        // own; accented names so that folding is not all ASCII.
        Share share(Uuid::random(), "Share \u00D1ame " + number,
                    "Server" + std::to_string(i % 50) + ".example", "share" + number,
                    "DOMAIN\\user" + std::to_string(i % 20),
                    i % 3 == 0 ? "share" + number : "Folder " + number, i % 2 == 0);
        if (i % 7 == 0) share.mountAtPath = "/Users/me/Mounts/" + number;
        shares.push_back(std::move(share));
    }
    std::vector<ShareGroup> groups;
    for (int g = 0; g < groupCount; ++g) {
        ShareGroup group{Uuid::random(), "Gr\u00F6up " + std::to_string(g), {}};
        for (int i = g; i < shareCount; i += groupCount)
            group.memberIDs.push_back(shares[static_cast<std::size_t>(i)].id);
        groups.push_back(std::move(group));
    }
    // Mounts of saved shares at their own folders and elsewhere under their accounts, and of
    // shares nobody saved.
    std::vector<MountRecord> records;
    for (int r = 0; r < recordCount; ++r) {
        const int i = r * 97;
        const auto& share = shares[static_cast<std::size_t>(i)];
        const std::string host = "server" + std::to_string(i % 50) + ".example";
        if (r % 5 == 4)
            records.push_back({"unsaved.example", "public", std::nullopt,
                               "/Volumes/public-" + std::to_string(r), "9:" + std::to_string(r)});
        else if (r % 2 == 0)
            records.push_back({host, share.shareName, std::nullopt,
                               share.mountAtPath.value_or("/Volumes/Folder " + std::to_string(i)),
                               "9:" + std::to_string(r)});
        else
            records.push_back({host, share.shareName, "domain;user" + std::to_string(i % 20),
                               "/Volumes/" + share.shareName + "-1", "9:" + std::to_string(r)});
    }
    return {std::make_shared<const std::vector<Share>>(std::move(shares)),
            std::make_shared<const std::vector<ShareGroup>>(std::move(groups)),
            std::make_shared<const std::vector<MountRecord>>(std::move(records))};
}

const Library& library() {
    static const Library value = largeLibrary();
    return value;
}

// The searches: a name that matches a few shares, a group name, one that matches nothing, and
// an empty search (the whole scope copied out).
const char* const searches[] = {"name 12", "gr\u00F6up 17", "zzz", ""};

void BM_ReferenceFilteredShares(benchmark::State& state) {
    const auto& lib = library();
    const std::string search = searches[state.range(0)];
    std::size_t found = 0;
    for (auto _ : state) {
        found = ShareScope::filteredShares(*lib.shares, *lib.groups, ShareScope::all(), search,
                                           *lib.records, true)
                    .size();
    }
    state.SetLabel("'" + search + "': " + std::to_string(found) + " shares");
}
BENCHMARK(BM_ReferenceFilteredShares)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

void BM_IndexFilteredShares(benchmark::State& state) {
    const auto& lib = library();
    const ShareSearchIndex index(lib.shares, lib.groups);
    const ShareMountIndex mounts(lib.shares, lib.records);
    const std::string search = searches[state.range(0)];
    std::size_t found = 0;
    for (auto _ : state)
        found = filteredShares(index, ShareScope::all(), search, mounts, true).size();
    state.SetLabel("'" + search + "': " + std::to_string(found) + " shares");
}
BENCHMARK(BM_IndexFilteredShares)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_IndexFilteredSharesMountedScope(benchmark::State& state) {
    const auto& lib = library();
    const ShareSearchIndex index(lib.shares, lib.groups);
    const ShareMountIndex mounts(lib.shares, lib.records);
    std::size_t found = 0;
    for (auto _ : state)
        found = filteredShares(index, ShareScope::mounted(), "share", mounts, true).size();
    state.SetLabel(std::to_string(found) + " shares");
}
BENCHMARK(BM_IndexFilteredSharesMountedScope)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReferenceCountSharesWithMounts(benchmark::State& state) {
    const auto& lib = library();
    std::size_t count = 0;
    for (auto _ : state) {
        count = 0;
        for (const auto& share : *lib.shares)
            if (!matchingMountRecords(share, *lib.shares, *lib.records).empty()) ++count;
    }
    state.SetLabel(std::to_string(count) + " shares with mounts");
}
BENCHMARK(BM_ReferenceCountSharesWithMounts)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What a redraw of every row asks: hasMountRecord of each share, by value.
void BM_IndexHasMountRecordForEveryShare(benchmark::State& state) {
    const auto& lib = library();
    const ShareMountIndex mounts(lib.shares, lib.records);
    std::size_t count = 0;
    for (auto _ : state) {
        count = 0;
        for (const auto& share : *lib.shares) count += mounts.hasMountRecord(share) ? 1 : 0;
    }
    state.SetLabel(std::to_string(count) + " shares with mounts");
}
BENCHMARK(BM_IndexHasMountRecordForEveryShare)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The index counts while it is built, so this is also what countSharesWithMounts costs after
// new records.
void BM_RebuildMountIndexAfterRecordsChange(benchmark::State& state) {
    const auto& lib = library();
    const ShareMountIndex previous(lib.shares, lib.records);
    auto changed = *lib.records;
    changed.pop_back();
    const auto records = std::make_shared<const std::vector<MountRecord>>(std::move(changed));
    for (auto _ : state) {
        const ShareMountIndex rebuilt(previous, records);
        benchmark::DoNotOptimize(rebuilt.countSharesWithMounts());
    }
}
BENCHMARK(BM_RebuildMountIndexAfterRecordsChange)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RebuildBothAfterLibraryChange(benchmark::State& state) {
    const auto& lib = library();
    for (auto _ : state) {
        const ShareSearchIndex search(lib.shares, lib.groups);
        const ShareMountIndex mounts(lib.shares, lib.records);
        benchmark::DoNotOptimize(mounts.countSharesWithMounts());
        benchmark::DoNotOptimize(&search);
    }
}
BENCHMARK(BM_RebuildBothAfterLibraryChange)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

}  // namespace
}  // namespace drivlet

BENCHMARK_MAIN();
