// The main window's presenters while the user types in the search field: 5,000 shares in 200
// groups, 50 mount records, a few failures, the rows sorted by name. Each keystroke of typing
// "share 4" and erasing it again recomputes what the window shows: the filtered and sorted rows,
// the title and counts, the bulk mount action, the row density, the connection issues, the
// detail column's slots and the selection observer. All of it runs over the live app model (the
// test-host graph) through the presenters' model adapter.
// Target: the slowest keystroke at most 16 ms.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/manual_executor.hpp"
#include "library/share_scope.hpp"
#include "model/composition_root.hpp"
#include "ui/main/app_model_input.hpp"
#include "ui/main/detail_column.hpp"
#include "ui/main/main_view_state.hpp"
#include "ui/main/main_view_values.hpp"
#include "ui/main/share_sort_ranks.hpp"

namespace drivlet {
namespace {

// CPU time of the calling thread in milliseconds: what a keystroke costs even while other
// programs keep the processors busy.
double threadCPUms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

constexpr int shareCount = 5000;
constexpr int groupCount = 200;
constexpr int recordCount = 50;

LibraryDocument largeLibrary(std::vector<MountRecord>& records) {
    std::vector<Share> shares;
    for (int i = 0; i < shareCount; ++i) {
        const std::string number = std::to_string(i);
        Share share(Uuid::random(), "share " + number,
                    "server" + std::to_string(i % 50) + ".example", "data" + number,
                    "DOMAIN\\user" + std::to_string(i % 20), "data" + number, i % 2 == 0);
        shares.push_back(std::move(share));
    }
    std::vector<ShareGroup> groups;
    for (int g = 0; g < groupCount; ++g) {
        ShareGroup group{Uuid::random(), "Gr\u00F6up " + std::to_string(g), {}};
        for (int i = g; i < shareCount; i += groupCount)
            group.memberIDs.push_back(shares[static_cast<std::size_t>(i)].id);
        groups.push_back(std::move(group));
    }
    for (int r = 0; r < recordCount; ++r) {
        const auto& share = shares[static_cast<std::size_t>(r * 97)];
        records.push_back({"server" + std::to_string((r * 97) % 50) + ".example", share.shareName,
                           "domain;user" + std::to_string((r * 97) % 20), "/Volumes/" + share.name,
                           "9:" + std::to_string(r)});
    }
    return LibraryDocument(std::move(shares), std::move(groups));
}

void BM_SearchKeystrokes(benchmark::State& state) {
    const auto temporary = std::filesystem::temp_directory_path() / "drivlet-main-view-bench";
    ManualExecutor executor;
    auto graph = makeTestHostGraph(executor, temporary.string());
    auto& model = *graph.model;
    std::vector<MountRecord> records;
    model.library.set(largeLibrary(records));
    model.mountRecords.set(records);
    model.isLoading.set(false);
    std::map<Uuid, std::string> errors;
    for (int i = 1; i < shareCount; i += 499)
        errors[model.library->shares[static_cast<std::size_t>(i)].id] = "Wrong password.";
    model.operationErrors.set(errors);

    const ui::AppModelInput input(graph.model);
    auto view = ui::MainViewState::make(nullptr);
    view->sortOrder.set({{ShareComparator::Field::name, true}});
    ui::MainViewChangeObserver observer;
    observer.update(*view, input);
    // The ranks are prepared once per library, before the first keystroke, as the window's first
    // sorted refresh does.
    ui::ShareSortRanks ranks;
    ranks.sorted(model.library->shares, view->sortOrder.value(), input.searchIndex());

    const std::string typed = "share 4";
    std::vector<std::string> keystrokes;
    for (std::size_t n = 1; n <= typed.size(); ++n) keystrokes.push_back(typed.substr(0, n));
    for (std::size_t n = typed.size(); n-- > 0;) keystrokes.push_back(typed.substr(0, n));

    double sortTotal = 0;
    double slowest = 0;
    double slowestCPU = 0;
    double total = 0;
    std::size_t count = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        for (const auto& text : keystrokes) {
            const auto start = std::chrono::steady_clock::now();
            const double startCPU = threadCPUms();
            view->search.set(text);
            const auto values = ui::MainViewValues::compute(*view, input);
            const auto mid = std::chrono::steady_clock::now();
            const auto sorted = ranks.sortedPositions(values.visibleShares, view->sortOrder.value(),
                                                      input.searchIndex());
            sortTotal +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - mid)
                    .count();
            const auto column = ui::DetailColumn::compute(*view, input, values);
            observer.update(*view, input, values.visibleShares);
            benchmark::DoNotOptimize(column.banners.size());
            rows = sorted.size();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            slowest = std::max(slowest, ms);
            slowestCPU = std::max(slowestCPU, threadCPUms() - startCPU);
            total += ms;
            ++count;
        }
    }
    state.counters["slowest_ms"] = slowest;
    state.counters["slowest_cpu_ms"] = slowestCPU;
    state.counters["mean_ms"] = total / static_cast<double>(count);
    state.counters["sort_mean_ms"] = sortTotal / static_cast<double>(count);
    state.SetLabel(std::to_string(keystrokes.size()) + " keystrokes; last " + std::to_string(rows) +
                   " rows");
    std::filesystem::remove_all(temporary);
}
BENCHMARK(BM_SearchKeystrokes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace drivlet

BENCHMARK_MAIN();
