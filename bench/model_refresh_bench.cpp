// The app model's mount-status refresh through the live mount service over a generated kernel
// mount table of 1,000 SMB mounts, with 1,000 saved shares that reconnect automatically, the
// reconnection controller started and every share mounted: the work the polling loop does every
// 4 seconds. The table read alone is measured beside it.
// Target: a refresh under 2 ms (median).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/manual_executor.hpp"
#include "library/library_document_codec.hpp"
#include "library/library_repository.hpp"
#include "library/system_mount_table.hpp"
#include "model/app_model.hpp"
#include "model/test_host_services.hpp"
#include "mount/smb_mount_service.hpp"
#include "reconnect/manual_reconnect_clock.hpp"
#include "support/in_memory_credential_store.hpp"

namespace drivlet {
namespace {

constexpr int kShareCount = 1000;

class Fixture {
  public:
    Fixture() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("drivlet-model-bench-" + Uuid::random().text());
        std::filesystem::create_directories(folder_);
        std::vector<Share> shares;
        std::string table = "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";
        for (int i = 0; i < kShareCount; ++i) {
            const std::string number = std::to_string(i);
            Share share(Uuid::random(), "Share " + number, "server" + std::to_string(i % 40),
                        "share" + number, "alice", "share" + number, true);
            table += std::to_string(100 + i) + " 27 0:" + std::to_string(100 + i) +
                     " / /Volumes/Share\\040" + number + " rw,relatime - cifs //" + share.server +
                     "/" + share.shareName + " rw,vers=3.1.1,username=alice,uid=1000\n";
            shares.push_back(std::move(share));
        }
        tablePath_ = (folder_ / "mountinfo").string();
        std::ofstream(tablePath_) << table;
        const std::string libraryPath = (folder_ / "library.json").string();
        std::ofstream(libraryPath) << LibraryDocumentCodec::encode(LibraryDocument(shares, {}));

        auto credentials = std::make_shared<testing::InMemoryCredentialStore>();
        SMBMountService::Collaborators parts = SMBMountService::liveCollaborators(credentials);
        parts.table = std::make_shared<SystemMountTable>(tablePath_);
        AppModel::Services services;
        services.repository = std::make_shared<LibraryRepository>(libraryPath, credentials);
        services.mounts = std::make_shared<SMBMountService>(std::move(parts));
        services.serverPinger = std::make_shared<DisabledServerPinger>();
        services.clock = std::make_shared<ManualReconnectClock>(executor.clock(), 800'000'000);
        services.continuousClock =
            std::shared_ptr<const Clock>(std::shared_ptr<void>(), &executor.clock());
        model = AppModel::make(executor, std::move(services));

        model->start();
        executor.runUntil([&] { return !model->isLoading.value() && model->hasObservedMounts; },
                          60);
        if (model->library->shares.size() != kShareCount ||
            model->countSharesWithMounts() != kShareCount)
            throw std::runtime_error("the benchmark's library did not load as mounted");
    }

    ~Fixture() {
        model->stop();
        executor.runUntil([] { return false; }, 0.1);
        model.reset();
        std::filesystem::remove_all(folder_);
    }

    bool refresh() {
        auto result = std::make_shared<std::optional<bool>>();
        auto body = [](Task<bool> inner, std::shared_ptr<std::optional<bool>> out) -> Task<> {
            *out = co_await inner;
        };
        spawn(executor, body(model->refreshMountStatus(false), result));
        executor.runUntil([&] { return result->has_value(); }, 10);
        return result->value_or(false);
    }

    const std::string& tablePath() const { return tablePath_; }

    ManualExecutor executor;
    std::shared_ptr<AppModel> model;

  private:
    std::filesystem::path folder_;
    std::string tablePath_;
};

void BM_RefreshMountStatus(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        if (!fixture.refresh()) state.SkipWithError("a refresh was not applied");
    }
    state.counters["records"] = static_cast<double>(fixture.model->mountRecords->size());
}
BENCHMARK(BM_RefreshMountStatus)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The same, with the window's question answered after each refresh (the mount index rebuilt).
void BM_RefreshThenCountMountedShares(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        fixture.refresh();
        benchmark::DoNotOptimize(fixture.model->countSharesWithMounts());
    }
}
BENCHMARK(BM_RefreshThenCountMountedShares)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The main thread's share of a refresh: the observation applied by the model and handed to the
// reconnection controller, without the table read and the hops between threads.
void BM_ApplyObservationOnTheMainThread(benchmark::State& state) {
    Fixture fixture;
    const std::vector<MountRecord> records = fixture.model->mountRecords.value();
    for (auto _ : state) {
        fixture.model->applyMountObservation(MountTableObservation::success(records));
        fixture.model->reconnection->handle(ReconnectInput::observed(records));
    }
}
BENCHMARK(BM_ApplyObservationOnTheMainThread)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The table read alone, as the polling loop meets it: the same table as the last read.
void BM_MountTableReadAlone(benchmark::State& state) {
    Fixture fixture;
    SystemMountTable table(fixture.tablePath());
    for (auto _ : state) benchmark::DoNotOptimize(table.smbMounts());
}
BENCHMARK(BM_MountTableReadAlone)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The table read alone when the table differs from the last read (every row parsed).
void BM_MountTableFirstRead(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        SystemMountTable table(fixture.tablePath());
        benchmark::DoNotOptimize(table.smbMounts());
    }
}
BENCHMARK(BM_MountTableFirstRead)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace
}  // namespace drivlet

BENCHMARK_MAIN();
