/*
 * Exercises the log of connection events against real files: what reaches the disk, what stays in
 * memory and which warning appears when the two part. A typical test writes a starting file, opens
 * a store over it with makeStore, acts on the store and then compares fetchEvents, the store's own
 * view, with idsOnDisk, which parses the file anew. A second store over the same path stands in
 * for a restart or another process. Failures are injected by scripted system calls inside a short
 * scope, and time moves only when a test changes `now`.
 */
#include "reconnect/connection_event_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_handle.hpp"
#include "base/json.hpp"
#include "base/posix_error.hpp"
#include "reconnect/connection_event_store_error.hpp"
#include "reconnect/event_file_store.hpp"
#include "support/processes_at_once.hpp"
#include "support/scoped_environment.hpp"
#include "support/scripted_file_syscalls.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet {
namespace {

using testing::modeOf;
using testing::ScriptedFileSyscalls;
using testing::TemporaryFolder;

constexpr double day = 86400;
// The test clock starts here, in seconds like the event dates. A double of this size still holds
// half seconds exactly, which the pruning test needs for a date 0.5 seconds past the limit.
constexpr double storeStart = 800'000'000;

const std::string readWarning =
    "Connection activity could not be read. Reset its event store to record new events.";
const std::string saveWarning =
    "Connection activity could not be saved. Recent events remain available until the app closes.";

const Uuid shareA = *Uuid::parse("AAAAAAAA-0000-4000-8000-000000000001");
const Uuid shareB = *Uuid::parse("BBBBBBBB-0000-4000-8000-000000000002");

// Each call gives a new random id, so events of equal share and date can still be told apart, and
// tests compare ids instead of whole events.
ConnectionEvent event(const Uuid& share, double date,
                      ConnectionEvent::Kind kind = ConnectionEvent::Kind::mounted) {
    ConnectionEvent e;
    e.id = Uuid::random();
    e.shareID = share;
    e.date = date;
    e.source = ConnectionEvent::Source::manual;
    e.kind = kind;
    return e;
}

// Ordered JSON keeps `version` ahead of `events`, the layout that the store itself writes.
std::string document(const std::vector<ConnectionEvent>& events, int version = 1) {
    json::OrderedJson list = json::OrderedJson::array();
    for (const ConnectionEvent& e : events) list.push_back(e.toJson());
    return json::dump(json::OrderedJson{{"version", version}, {"events", list}});
}

std::vector<Uuid> idsOf(const std::vector<ConnectionEvent>& events) {
    std::vector<Uuid> ids;
    for (const ConnectionEvent& e : events) ids.push_back(e.id);
    return ids;
}

// Other exception types pass through and fail the test, which also fails when nothing is thrown.
// The value returned then is a filler that lets the caller's checks run on.
template <class Call>
ConnectionEventStoreError storeErrorOf(Call call) {
    try {
        call();
    } catch (const ConnectionEventStoreError& e) {
        return e;
    }
    ADD_FAILURE() << "no ConnectionEventStoreError";
    return ConnectionEventStoreError::damaged("");
}

// A store over "Pondrix/connection-events.json" in a fresh folder, with a settable clock.
class EventStoreTest : public ::testing::Test {
  protected:
    // The clock reads `now` at each call, so moving it ahead ages the events of stores that
    // already exist. It does so through `this`, so a store must not be used after the fixture is
    // gone.
    std::unique_ptr<ConnectionEventStore> makeStore() {
        return std::make_unique<ConnectionEventStore>(path, nullptr, [this] { return now; });
    }

    std::string contents() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    void writeFile(const std::string& bytes) const {
        std::filesystem::create_directories(folder.path() / "Pondrix");
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // The ids of the events in the file, oldest first.
    std::vector<Uuid> idsOnDisk() const {
        // Goes by the file alone, so a difference from fetchEvents reveals an event that was not
        // saved.
        const json::Json document = json::parse(contents());
        std::vector<Uuid> ids;
        for (const json::Json& e : document.at("events"))
            ids.push_back(ConnectionEvent::fromJson(e).id);
        return ids;
    }

    // Saving renames a new file over the old one, so an unchanged inode number means that nothing
    // was written in between.
    ino_t inode() const {
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0);
        return status.st_ino;
    }

    TemporaryFolder folder{"event-store"};
    std::string path = folder / "Pondrix/connection-events.json";
    double now = storeStart;
};

TEST_F(EventStoreTest, NoFileMeansAnEmptyLogAndTheFirstRecordCreatesAPrivateFile) {
    // Under this umask, default creation would give a 0755 folder and a 0644 file, so the stricter
    // modes checked below have to be asked for.
    testing::ScopedUmask umask(022);
    auto store = makeStore();
    EXPECT_TRUE(store->fetchEvents(shareA).empty());
    EXPECT_EQ(store->currentWarning(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(folder / "Pondrix"));

    const ConnectionEvent first = event(shareA, storeStart - 10);
    store->record(first);
    EXPECT_EQ(modeOf(folder / "Pondrix"), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(contents(), R"({"version":1,"events":[)" + json::dump(first.toJson()) + "]}");
    EXPECT_EQ(store->currentWarning(), std::nullopt);
    EXPECT_EQ(idsOf(store->fetchEvents(shareA)), std::vector<Uuid>{first.id});
    EXPECT_TRUE(store->fetchEvents(shareB).empty());
}

TEST_F(EventStoreTest, AnEmptyFileReadsAsNoFile) {
    // Zero bytes are not valid JSON, yet they count as an empty log and not as damage, so the next
    // record may write over them.
    writeFile("");
    auto store = makeStore();
    EXPECT_EQ(store->currentWarning(), std::nullopt);
    const ConnectionEvent first = event(shareA, storeStart);
    store->record(first);
    EXPECT_EQ(idsOnDisk(), std::vector<Uuid>{first.id});
}

TEST_F(EventStoreTest, AFileOfAnotherVersionIsSetAsideUntilReset) {
    const std::string original = document({event(shareA, storeStart - 5)}, 2);
    writeFile(original);
    auto store = makeStore();

    const ConnectionEvent kept = event(shareA, storeStart);
    // The event is kept in memory alone, because a write would destroy history that this store
    // cannot read.
    store->record(kept);
    EXPECT_EQ(store->currentWarning(), readWarning);
    EXPECT_EQ(idsOf(store->fetchEvents(shareA)), std::vector<Uuid>{kept.id});
    EXPECT_EQ(contents(), original);

    // Clearing one share would mean rewriting a file whose events are unknown, so it is refused,
    // and the event in memory stays as well.
    const ConnectionEventStoreError refused = storeErrorOf([&] { store->clearEvents(shareA); });
    EXPECT_EQ(refused.domain(), "Pondrix.ConnectionEventStore");
    EXPECT_EQ(refused.code(), 1);
    EXPECT_EQ(refused.description(),
              "Connection activity is damaged. Reset the event store to clear it.");
    EXPECT_EQ(contents(), original);
    EXPECT_EQ(store->fetchEvents(shareA).size(), 1u);

    // Reset is the way out: it writes an empty document over the old file, drops the events held
    // in memory and lets later records reach the disk again.
    store->resetStore();
    EXPECT_EQ(contents(), R"({"version":1,"events":[]})");
    EXPECT_EQ(store->currentWarning(), std::nullopt);
    EXPECT_TRUE(store->fetchEvents(shareA).empty());
    const ConnectionEvent next = event(shareB, storeStart + 1);
    store->record(next);
    EXPECT_EQ(idsOnDisk(), std::vector<Uuid>{next.id});
}

TEST_F(EventStoreTest, UnreadableFilesAreSetAsideAndLeftUntouched) {
    const std::string valid = document({event(shareA, storeStart)});
    ConnectionEvent unknownKind = event(shareA, storeStart);
    std::string badKind = document({unknownKind});
    // The word has nine characters with its quotes, and so has its replacement. Only the capital
    // differs: kind names are matched by case, and one bad event makes the whole file unreadable.
    badKind.replace(badKind.find("\"mounted\""), 9, "\"Mounted\"");
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"not JSON", "{\"version\":1,"},
        {"a bare number", "1"},
        {"no events", R"({"version":1})"},
        {"no version", R"({"events":[]})"},
        {"an unreadable event", badKind},
        {"one byte above the size limit", valid + std::string(4'000'001 - valid.size(), ' ')},
    };
    // Each row gets a new store. The last row is valid JSON padded with spaces to 4'000'001 bytes,
    // so its size alone rejects it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.bytes);
        auto store = makeStore();
        EXPECT_TRUE(store->fetchEvents(shareA).empty());
        EXPECT_EQ(store->currentWarning(), readWarning);
        store->record(event(shareA, storeStart));
        EXPECT_EQ(store->fetchEvents(shareA).size(), 1u);
        // EXPECT_TRUE keeps a mismatch from printing files of some four million bytes.
        EXPECT_TRUE(contents() == c.bytes);
    }

    // The limit itself still reads.
    writeFile(valid + std::string(4'000'000 - valid.size(), ' '));
    auto store = makeStore();
    EXPECT_EQ(store->fetchEvents(shareA).size(), 1u);
    EXPECT_EQ(store->currentWarning(), std::nullopt);
}

TEST_F(EventStoreTest, SomethingOtherThanAFileAtThePathIsNeitherFollowedNorReplaced) {
    const std::string target = folder / "elsewhere.json";
    // The target is a readable log with one event for shareA, so following the link would show up
    // as a fetched event.
    std::ofstream(target) << document({event(shareA, storeStart)});
    std::filesystem::create_directories(folder.path() / "Pondrix");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);

    auto store = makeStore();
    EXPECT_TRUE(store->fetchEvents(shareA).empty());
    EXPECT_EQ(store->currentWarning(), readWarning);

    // Unlike with a damaged file, even a reset is refused here, and the failed reset leaves the
    // warning and the set-aside state as they were.
    const ConnectionEventStoreError refused = storeErrorOf([&] { store->resetStore(); });
    EXPECT_EQ(refused.code(), 2);
    EXPECT_EQ(refused.description(), "Connection activity file is unsafe or too large.");
    EXPECT_EQ(store->currentWarning(), readWarning);
    EXPECT_THROW(store->clearEvents(shareA), ConnectionEventStoreError);  // still set aside
    EXPECT_TRUE(std::filesystem::is_symlink(path));

    // A folder in its place: read and write are refused the same way.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    // Goes to the file layer directly, without a store to turn errors into warnings. A relative
    // path gets the same refusal as the folder.
    EventFileStore files(path);
    EXPECT_EQ(storeErrorOf([&] { files.read(); }).code(), 2);
    EXPECT_EQ(storeErrorOf([&] { files.write("{}"); }).code(), 2);
    EXPECT_EQ(storeErrorOf([&] { EventFileStore("relative/a.json").read(); }).code(), 2);
}

TEST_F(EventStoreTest, TheNewestTwoThousandEventsAreKept) {
    std::vector<ConnectionEvent> history;
    // Dates run from storeStart - 2000 to storeStart - 1, one second apart, with shareB at the
    // even indexes.
    for (int i = 0; i < 2000; ++i)
        history.push_back(event(i % 2 ? shareA : shareB, storeStart - 2000 + i));
    writeFile(document(history));
    auto store = makeStore();

    const ConnectionEvent latest = event(shareA, storeStart);
    // Event 2001 pushes out history[0], the oldest, although that belongs to the other share: the
    // limit counts the whole file. What remains is 1001 events for shareA and 999 for shareB.
    store->record(latest);
    const std::vector<Uuid> onDisk = idsOnDisk();
    ASSERT_EQ(onDisk.size(), 2000u);
    EXPECT_EQ(onDisk.front(), history[1].id);
    EXPECT_EQ(onDisk.back(), latest.id);
    EXPECT_EQ(store->fetchEvents(shareA).size() + store->fetchEvents(shareB).size(), 2000u);
}

TEST_F(EventStoreTest, StaleEventsArePrunedAtLoadAndWrittenBackOnce) {
    // Events are kept for seven days, and the limit is inclusive: the one exactly at the cutoff
    // stays, the one half a second older goes.
    const ConnectionEvent stale = event(shareA, storeStart - 7 * day - 0.5);
    const ConnectionEvent atCutoff = event(shareA, storeStart - 7 * day);
    const ConnectionEvent fresh = event(shareB, storeStart - 1);
    writeFile(document({stale, atCutoff, fresh}));

    auto store = makeStore();
    EXPECT_EQ(idsOf(store->fetchEvents(shareA)), std::vector<Uuid>{atCutoff.id});
    EXPECT_EQ(idsOnDisk(), (std::vector<Uuid>{atCutoff.id, fresh.id}));
    // Nothing is left to prune from here on, so neither a fetch nor a new store may write the file
    // again.
    const ino_t written = inode();
    EXPECT_EQ(store->fetchEvents(shareB).size(), 1u);
    EXPECT_EQ(inode(), written);

    // A file that is already pruned and sorted is not rewritten by a new store.
    auto again = makeStore();
    EXPECT_EQ(again->currentWarning(), std::nullopt);
    EXPECT_EQ(again->fetchEvents(shareA).size(), 1u);
    EXPECT_EQ(inode(), written);

    // Time passes: the next fetch drops the event that expired and persists that.
    now += 1;
    // The cutoff has moved one second on, past `atCutoff`. Asking for shareA rewrites the file for
    // both shares, so the other share's event has to survive.
    EXPECT_TRUE(again->fetchEvents(shareA).empty());
    EXPECT_EQ(idsOnDisk(), std::vector<Uuid>{fresh.id});
}

TEST_F(EventStoreTest, EventsAreStoredInDateOrderAndEqualDatesKeepTheirOrder) {
    writeFile(
        document({event(shareA, storeStart - 3), event(shareA, storeStart - 5)}));  // unsorted
    auto store = makeStore();
    const std::vector<ConnectionEvent> loaded = store->fetchEvents(shareA);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].date, storeStart - 5);
    EXPECT_EQ(idsOnDisk(), idsOf(loaded));  // sorting is a change that is written back

    const ConnectionEvent later = event(shareA, storeStart);
    const ConnectionEvent earlier = event(shareA, storeStart - 4);
    const ConnectionEvent tie = event(shareA, storeStart - 4);
    store->record(later);
    store->record(earlier);
    store->record(tie);
    // In seconds before storeStart the order is 5, 4, 4, 3, 0. A new event goes after those of the
    // same date, so `tie` follows `earlier`.
    const std::vector<Uuid> expected = {loaded[0].id, earlier.id, tie.id, loaded[1].id, later.id};
    EXPECT_EQ(idsOf(store->fetchEvents(shareA)), expected);
    EXPECT_EQ(idsOnDisk(), expected);
}

TEST_F(EventStoreTest, SortingALongListKeepsTheFileOrderOfEqualDates) {
    // Two dates interleaved: the earlier ones move to the front, each group in file order.
    std::vector<ConnectionEvent> stored;
    std::vector<Uuid> early;
    std::vector<Uuid> late;
    for (int i = 0; i < 64; ++i) {
        // True for i = 0, 3, 6 and so on up to 63, which makes 22 early events and 42 late ones.
        // Common sorts that do not promise to keep equal items in order often do so on short
        // lists, so a handful of events could pass by luck.
        const bool isEarly = (i * 7) % 3 == 0;
        stored.push_back(event(shareA, isEarly ? storeStart - 20 : storeStart - 10));
        (isEarly ? early : late).push_back(stored.back().id);
    }
    writeFile(document(stored));
    std::vector<Uuid> expected = early;
    expected.insert(expected.end(), late.begin(), late.end());
    EXPECT_EQ(idsOf(makeStore()->fetchEvents(shareA)), expected);
    EXPECT_EQ(idsOnDisk(), expected);
}

TEST_F(EventStoreTest, AHistoryThatOutgrowsTheSizeLimitDropsItsOldestEventsAndStillLoads) {
    auto failure = [](double date) {
        ConnectionEvent e = event(shareA, date, ConnectionEvent::Kind::mountFailed);
        e.reason = ConnectionEventReason::serverUnavailable;
        e.commandOutput = std::string(4000, 'x');
        return e;
    };
    // A file two events short of the limit; five more events outgrow it.
    const std::size_t eventSize = json::dump(failure(storeStart).toJson()).size() + 1;
    // `eventSize` includes one byte for the comma between events. At over 4000 bytes each, fewer
    // than 1000 events fit into 4'000'000 bytes, far below the limit of 2000 events, so size alone
    // forces events out.
    const std::size_t fitting = EventFileStore::maximumFileSize / eventSize - 2;
    std::vector<ConnectionEvent> history;
    // Fewer than 1000 steps of one second, starting 5000 seconds back, keep these dates before the
    // added events and well inside the seven days.
    for (std::size_t i = 0; i < fitting; ++i) history.push_back(failure(storeStart - 5000 + i));
    writeFile(document(history));

    auto store = makeStore();
    std::vector<ConnectionEvent> added;
    for (int i = 0; i < 5; ++i) {
        // These dates run up to four seconds ahead of the test clock; events later than `now` are
        // not pruned.
        added.push_back(failure(storeStart + i));
        store->record(added.back());
    }
    EXPECT_EQ(store->currentWarning(), std::nullopt);
    const std::size_t size = contents().size();
    EXPECT_LE(size, EventFileStore::maximumFileSize);
    EXPECT_GT(size, EventFileStore::maximumFileSize - eventSize);  // only as many as needed went

    const std::vector<Uuid> inMemory = idsOf(store->fetchEvents(shareA));
    // The store has to drop the same events from memory as from the file, or its view would change
    // at the next load.
    EXPECT_EQ(inMemory, idsOnDisk());
    EXPECT_EQ(inMemory.back(), added.back().id);
    EXPECT_NE(inMemory.front(), history.front().id);

    auto reloaded = makeStore();
    EXPECT_EQ(idsOf(reloaded->fetchEvents(shareA)), inMemory);
    EXPECT_EQ(reloaded->currentWarning(), std::nullopt);
}

TEST_F(EventStoreTest, AFailedSaveKeepsTheEventAndWarnsUntilTheNextGoodWrite) {
    const ConnectionEvent first = event(shareA, storeStart - 2);
    writeFile(document({first}));
    const std::string original = contents();
    auto store = makeStore();
    ASSERT_EQ(store->currentWarning(), std::nullopt);

    const ConnectionEvent second = event(shareA, storeStart - 1);
    {
        ScriptedFileSyscalls syscalls;
        ScopedFileSyscalls installed(syscalls);
        // The rename is what puts new contents in place, so failing it leaves the old file whole.
        // The scope ends before the checks, so later writes work again.
        syscalls.failNext(ScriptedFileSyscalls::Step::rename, EIO);
        // Recording does not throw when the save fails; the failure shows only as the warning.
        store->record(second);
    }
    EXPECT_EQ(store->currentWarning(), saveWarning);
    EXPECT_EQ(idsOf(store->fetchEvents(shareA)), (std::vector<Uuid>{first.id, second.id}));
    EXPECT_EQ(contents(), original);
    // No temporary file is left: the folder holds the file and the lock beside it.
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "Pondrix"))
        entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries,
              (std::vector<std::string>{"connection-events.json", "connection-events.json.lock"}));

    // Clearing a share without events still writes the file, which ends the warning.
    store->clearEvents(shareB);
    EXPECT_EQ(store->currentWarning(), std::nullopt);
    EXPECT_EQ(idsOnDisk(), (std::vector<Uuid>{first.id, second.id}));
}

TEST_F(EventStoreTest, ClearingRemovesOnlyTheSharesEventsAndAFailedClearChangesNothing) {
    const ConnectionEvent a1 = event(shareA, storeStart - 3);
    const ConnectionEvent b1 = event(shareB, storeStart - 2);
    const ConnectionEvent a2 = event(shareA, storeStart - 1);
    writeFile(document({a1, b1, a2}));
    auto store = makeStore();

    {
        ScriptedFileSyscalls syscalls;
        ScopedFileSyscalls installed(syscalls);
        syscalls.failNext(ScriptedFileSyscalls::Step::fsync, EIO);
        try {
            // Unlike recording, clearing passes the system's error on to the caller. It arrives as
            // a PosixError and not as a store error, so storeErrorOf does not fit here.
            store->clearEvents(shareA);
            ADD_FAILURE() << "clearing did not fail";
        } catch (const PosixError& e) {
            EXPECT_EQ(e.code(), EIO);
        }
    }
    // Memory may change only once the write has succeeded; otherwise the events would vanish from
    // view and come back with the next load.
    EXPECT_EQ(idsOf(store->fetchEvents(shareA)), (std::vector<Uuid>{a1.id, a2.id}));
    EXPECT_EQ(idsOnDisk(), (std::vector<Uuid>{a1.id, b1.id, a2.id}));

    store->clearEvents(shareA);
    EXPECT_TRUE(store->fetchEvents(shareA).empty());
    EXPECT_EQ(idsOnDisk(), std::vector<Uuid>{b1.id});
}

TEST(EventStoreLocationTest, TheFileLivesBesideTheLibraryInTheDataHome) {
    const testing::ScopedEnvironment dataHome("XDG_DATA_HOME", "/srv/ann/data");
    EXPECT_EQ(ConnectionEventStore::defaultURL(), "/srv/ann/data/drivlet/connection-events.json");
}

// Two stores on one file, as two processes would have them: each write takes in what the other
// wrote, and a clear or reset of one is not undone by the other's next write.
TEST_F(EventStoreTest, TwoStoresOnOneFileKeepEachOthersEvents) {
    auto first = makeStore();
    auto second = makeStore();
    EXPECT_TRUE(first->fetchEvents(shareA).empty());
    EXPECT_TRUE(second->fetchEvents(shareA).empty());  // both have read the file

    const ConnectionEvent a1 = event(shareA, storeStart - 5);
    const ConnectionEvent b1 = event(shareB, storeStart - 4);
    const ConnectionEvent a2 = event(shareA, storeStart - 3);
    const ConnectionEvent b2 = event(shareB, storeStart - 2);
    first->record(a1);
    second->record(b1);
    // `first` read the file before b1 existed, so it has to take in the file again before it
    // writes. Saving its own list alone would erase b1.
    first->record(a2);
    EXPECT_EQ(idsOnDisk(), (std::vector<Uuid>{a1.id, b1.id, a2.id}));
    EXPECT_EQ(first->currentWarning(), std::nullopt);

    // The second store never saw a2 before; clearing the share removes it all the same.
    second->clearEvents(shareA);
    EXPECT_EQ(idsOnDisk(), (std::vector<Uuid>{b1.id}));
    // `first` recorded a1 and a2 itself and has not been told of the clear. Merging its memory
    // into the file would bring them back, so the file has to win over memory.
    first->record(b2);
    EXPECT_EQ(idsOnDisk(), (std::vector<Uuid>{b1.id, b2.id})) << "the clear was undone";
    EXPECT_EQ(idsOf(first->fetchEvents(shareB)), (std::vector<Uuid>{b1.id, b2.id}));
    EXPECT_TRUE(first->fetchEvents(shareA).empty());

    second->resetStore();
    const ConnectionEvent a3 = event(shareA, storeStart - 1);
    // b1 and b2, which `first` has just fetched, must not return after the reset either.
    first->record(a3);
    EXPECT_EQ(idsOnDisk(), (std::vector<Uuid>{a3.id})) << "the reset was undone";
}

TEST_F(EventStoreTest, TwoProcessesRecordingAtOnceLoseNoEvent) {
    constexpr int perProcess = 150;
    std::vector<std::function<int()>> bodies;
    for (const Uuid& share : {shareA, shareB}) {
        bodies.emplace_back([this, share] {
            // Made inside the body, so each process opens its own store and shares nothing with
            // the other but the file.
            auto store = makeStore();
            for (int i = 0; i < perProcess; ++i) {
                store->record(event(share, storeStart - 600 + i));
                // The returned value becomes the exit status, which reports a save that failed. An
                // event overwritten by the other process would raise no warning and shows only in
                // the counts below.
                if (store->currentWarning()) return 1;
            }
            return 0;
        });
    }
    // A forked child has only the calling thread, so a lock that another thread held at the fork
    // would stay locked in the child.
    ASSERT_TRUE(testing::isSingleThreaded());
    for (const int status : testing::runAtOnce(bodies)) {
        EXPECT_TRUE(testing::exitedCleanly(status)) << "a record was not saved";
    }
    auto reader = makeStore();
    // Together that is 300 events, far below the limit of 2000, so none can be missing through
    // pruning.
    EXPECT_EQ(reader->fetchEvents(shareA).size(), static_cast<std::size_t>(perProcess));
    EXPECT_EQ(reader->fetchEvents(shareB).size(), static_cast<std::size_t>(perProcess));
}

// What a write killed mid-way leaves is removed at load; a temporary a live writer holds, or a
// file of another name, stays.
TEST_F(EventStoreTest, StaleTemporariesOfTheFileAreRemovedAtLoad) {
    writeFile(document({event(shareA, storeStart - 1)}));
    const std::string stale =
        folder / ("Pondrix/.pondrix-connection-events-" + Uuid::random().text() + ".tmp");
    const std::string live =
        folder / ("Pondrix/.pondrix-connection-events-" + Uuid::random().text() + ".tmp");
    const std::string library =
        folder / ("Pondrix/.pondrix-library-" + Uuid::random().text() + ".tmp");
    // The three files are equally old and hold the same broken JSON, so only the name and the lock
    // can tell them apart. `path` hides the fixture's member inside this loop.
    for (const std::string& path : {stale, live, library}) {
        std::ofstream(path) << "{";
        testing::backdate(path);
    }
    const FileHandle writer(::open(live.c_str(), O_WRONLY | O_CLOEXEC));
    // An flock belongs to the open file description, so even a store in this same process finds
    // the file locked when it opens it anew. `writer` has to stay open until the checks are done.
    ASSERT_EQ(::flock(writer.descriptor(), LOCK_EX), 0);

    auto store = makeStore();
    EXPECT_EQ(store->fetchEvents(shareA).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(library)) << "another writer's temporary is not ours";
}

}  // namespace
}  // namespace drivlet
