// The connection event store over a real activity file of 2,000 events (about 620 KB) in a
// temporary folder: load (read, decode, prune) and one record (append, prune, encode, atomic
// write with fsync). Targets: load under 50 ms, record under 50 ms.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "reconnect/connection_event_store.hpp"

namespace drivlet {
namespace {

// Both the events' dates and the clock handed to the stores use this fixed reading, so an event's
// age at pruning doesn't depend on the day of the run.
constexpr double now = 800'000'000;
constexpr int eventCount = 2000;

// Dates rise with i from six days before `now`, 17.25 s apart: event 0 lies 518,400 s back, event
// 1999 about 483,917 s. The ids are random, so two calls with the same i still give different
// events.
ConnectionEvent failure(int i) {
    ConnectionEvent event;
    event.id = Uuid::random();
    event.shareID = Uuid::random();
    event.date = now - 6 * 86400 + i * 17.25;
    // Multiples of 3 are manual, the rest automatic: 0 manual, 1 and 2 automatic, 3 manual.
    event.source = i % 3 ? ConnectionEvent::Source::automatic : ConnectionEvent::Source::manual;
    event.kind = ConnectionEvent::Kind::mountFailed;
    event.reason = ConnectionEventReason::serverUnavailable;
    event.duration = 2.5 + i % 7;
    event.status = 0xC000020CU;
    event.posixErrno = 64;
    event.commandOutput = "mount_smbfs: server connection failed: No route to host (attempt " +
                          std::to_string(i) + ")";
    return event;
}

// A temporary folder holding "connection-events.json" with the 2,000 events.
class ActivityFile {
  public:
    ActivityFile() {
        // mkdtemp writes the chosen name over the X's, so it needs a writable string of our own.
        std::string pattern = (std::filesystem::temp_directory_path() / "event-bench-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        json::OrderedJson events = json::OrderedJson::array();
        for (int i = 0; i < eventCount; ++i) events.push_back(failure(i).toJson());
        bytes_ = json::dump(json::OrderedJson{{"version", 1}, {"events", events}});
        // The unnamed stream closes at the end of this statement, so the bytes are flushed before
        // a store opens the file.
        std::ofstream(path(), std::ios::binary) << bytes_;
    }
    ~ActivityFile() { std::filesystem::remove_all(folder_); }

    std::string path() const { return (folder_ / "connection-events.json").string(); }
    // The size as first written; later records don't change it.
    std::size_t size() const { return bytes_.size(); }

  private:
    std::filesystem::path folder_;
    std::string bytes_;
};

void BM_Load(benchmark::State& state) {
    ActivityFile file;
    for (auto _ : state) {
        // A new store each round starts from the file again, with nothing kept from the round
        // before.
        ConnectionEventStore store(file.path(), nullptr, [] { return now; });
        benchmark::DoNotOptimize(store.currentWarning());
    }
    state.SetLabel(std::to_string(file.size() / 1000) + " KB file");
}
// Real time, because waiting for the disk uses no CPU time.
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_Record(benchmark::State& state) {
    ActivityFile file;
    // Declared after `file`, so the store is destroyed before its folder is removed.
    ConnectionEventStore store(file.path(), nullptr, [] { return now; });
    if (store.currentWarning()) throw std::runtime_error("the file did not load");
    // Continues the series: event 2000 is dated 17.25 s after the last one in the file.
    int round = eventCount;
    // Building the event, with its two random ids, is timed too.
    for (auto _ : state) store.record(failure(round++));
    if (store.currentWarning()) throw std::runtime_error("a record was not saved");
}
BENCHMARK(BM_Record)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// For scale: parsing the same bytes with nothing else.
void BM_ParseOnly(benchmark::State& state) {
    ActivityFile file;
    std::ifstream in(file.path(), std::ios::binary);
    // Read once, outside the timed loop, so only the parsing counts.
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(bytes));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// For scale: encoding the 2,000 events as the store does, without the write.
void BM_EncodeOnly(benchmark::State& state) {
    std::vector<ConnectionEvent> events;
    for (int i = 0; i < eventCount; ++i) events.push_back(failure(i));
    for (auto _ : state) {
        json::OrderedJson list = json::OrderedJson::array();
        // Each event's conversion to JSON belongs to the measured encoding, so the list is rebuilt
        // every round.
        for (const ConnectionEvent& event : events) list.push_back(event.toJson());
        json::OrderedJson document = json::OrderedJson::object();
        document["version"] = 1;
        document["events"] = std::move(list);
        benchmark::DoNotOptimize(json::dump(document));
    }
}
BENCHMARK(BM_EncodeOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace drivlet

BENCHMARK_MAIN();
