/*
 * Keeps the activity log in events_ and rewrites the whole file from it when something changes.
 * The public operations run on queue_, so the private methods share the fields without further
 * locking, and all but resetStore load the file first. Writes go through writeDocument, which
 * merges what other stores did to the file, trims to the size limit and remembers in fileEventIDs_
 * what the file then holds. Once corrupt_ is set, recording and fetching work in memory only,
 * until resetStore replaces the file.
 */
#include "reconnect/connection_event_store.hpp"

#include <algorithm>
#include <exception>
#include <numeric>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "library/library_repository.hpp"
#include "reconnect/connection_event_store_error.hpp"
#include "reconnect/event_file_store.hpp"

namespace drivlet {

namespace {

constexpr int documentVersion = 1;

const char* const readWarning =
    "Connection activity could not be read. Reset its event store to record new events.";
const char* const saveWarning =
    "Connection activity could not be saved. Recent events remain available until the app closes.";

json::OrderedJson documentJson(const std::vector<ConnectionEvent>& events) {
    json::OrderedJson list = json::OrderedJson::array();
    for (const ConnectionEvent& event : events) list.push_back(event.toJson());
    json::OrderedJson document = json::OrderedJson::object();
    document["version"] = documentVersion;
    document["events"] = std::move(list);
    return document;
}

// The events of a version-1 document; any other document fails.
std::vector<ConnectionEvent> decodeDocument(const std::string& bytes) {
    const json::Json document = json::parse(bytes);
    const std::int64_t version = json::requireInteger(document, "version");
    const json::Json& list = json::requireArray(json::requireMember(document, "events"), "events");
    // Checked before any event is decoded, so a document of another version fails on its version
    // and not on some event field.
    if (version != documentVersion) {
        throw json::JsonError("The data couldn't be read because the version is not supported.");
    }
    std::vector<ConnectionEvent> events;
    events.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        events.push_back(ConnectionEvent::fromJson(list[i], json::path("events", i)));
    return events;
}

// How many of the oldest events must go for the document to fit in `limit` bytes.
std::size_t oldestEventsOverLimit(const std::vector<ConnectionEvent>& events, std::size_t limit) {
    std::vector<std::size_t> sizes;
    sizes.reserve(events.size());
    for (const ConnectionEvent& event : events) sizes.push_back(json::dump(event.toJson()).size());
    // The size of a document with an empty list. With event sizes 100, 200 and 300, the full
    // document is this plus 600 plus two commas.
    const std::size_t envelope = json::dump(documentJson({})).size();
    // Each event but the first is preceded by a comma.
    std::size_t size = envelope + std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}) +
                       (sizes.empty() ? 0 : sizes.size() - 1);
    std::size_t dropped = 0;
    while (size > limit && dropped < sizes.size()) {
        // A dropped event takes its comma along, except the last one, which has none. In the
        // example above, a limit of envelope + 510 drops one event: 602 less 101 leaves 501, which
        // fits.
        size -= sizes[dropped] + (dropped + 1 < sizes.size() ? 1 : 0);
        ++dropped;
    }
    return dropped;
}

}  // namespace

ConnectionEventStore::ConnectionEventStore(const std::string& url,
                                           std::shared_ptr<LibraryFileStore> storage,
                                           DateSource now)
    : storage_(storage ? std::move(storage) : std::make_shared<EventFileStore>(url)),
      now_(now ? std::move(now) : DateSource(wallDateNow)) {}

std::string ConnectionEventStore::defaultURL() {
    std::string folder = LibraryRepository::defaultLibraryURL();
    // Cuts the last slash and the file name, so the URL must contain a slash: without one, erase
    // would throw std::out_of_range.
    folder.erase(folder.rfind('/'));
    return folder + "/connection-events.json";
}

void ConnectionEventStore::record(ConnectionEvent event) {
    queue_.sync([&] {
        // Loading comes before the append because it assigns events_ and would discard an event
        // already put there.
        loadIfNeeded();
        events_.push_back(std::move(event));
        prune();  // the file is rewritten whatever the answer
        // The new event stays in memory, but the damaged file must not be overwritten.
        if (corrupt_) return;
        try {
            writeDocument();
            needsPrunePersistence_ = false;
            warningText_.reset();
        } catch (const std::exception&) {
            // The event stays in events_ although the write failed, so the next write that
            // succeeds carries it to the file.
            warningText_ = saveWarning;
        }
    });
}

std::vector<ConnectionEvent> ConnectionEventStore::fetchEvents(const Uuid& shareID) {
    return queue_.sync([&] {
        loadIfNeeded();
        // Only ever raised here, never lowered: a change left unwritten by an earlier failure must
        // still be written when this prune finds nothing.
        if (prune()) needsPrunePersistence_ = true;
        // Done before the result is collected, since a write can take in events of this share that
        // another store recorded.
        persistPruneIfNeeded();
        std::vector<ConnectionEvent> result;
        for (const ConnectionEvent& event : events_)
            if (event.shareID == shareID) result.push_back(event);
        return result;
    });
}

void ConnectionEventStore::clearEvents(const Uuid& shareID) {
    queue_.sync([&] {
        loadIfNeeded();
        // Clearing has to rewrite the file, which would destroy the contents that were set aside.
        if (corrupt_) {
            throw ConnectionEventStoreError::damaged(
                "Connection activity is damaged. Reset the event store to clear it.");
        }
        std::vector<ConnectionEvent> previous = events_;
        try {
            // Cleared after the file's changes are in, so that events of the share that
            // another store recorded meanwhile go too.
            writeDocument([&] {
                std::erase_if(events_, [&](const ConnectionEvent& event) {
                    return event.shareID == shareID;
                });
            });
        } catch (...) {
            events_ = std::move(previous);
            throw;
        }
        needsPrunePersistence_ = false;
        warningText_.reset();
    });
}

void ConnectionEventStore::resetStore() {
    queue_.sync([&] {
        // The file is not loaded first: a damaged one must not stand in the way of the reset, and
        // for the same reason writeDocument is told not to decode it.
        std::vector<ConnectionEvent> previous = events_;
        const bool wasCorrupt = corrupt_;
        try {
            // Whatever the file holds goes: nothing of it is taken in.
            writeDocument([&] { events_.clear(); }, false);
        } catch (...) {
            events_ = std::move(previous);
            corrupt_ = wasCorrupt;
            throw;
        }
        // Needed when the reset is the store's first operation: the next one then continues from
        // the empty list and does not read the file.
        loaded_ = true;
        corrupt_ = false;
        needsPrunePersistence_ = false;
        warningText_.reset();
    });
}

std::optional<std::string> ConnectionEventStore::currentWarning() {
    return queue_.sync([&] {
        // Loading first lets a damaged file be reported even when nothing has been recorded or
        // fetched yet.
        loadIfNeeded();
        return warningText_;
    });
}

void ConnectionEventStore::loadIfNeeded() {
    if (loaded_) return;
    // Whatever happens below, the file is read once per store.
    loaded_ = true;
    try {
        const std::optional<std::string> bytes = storage_->read();
        // An empty file holds no events to lose: it reads as no file and is replaced by the
        // next write.
        if (!bytes || bytes->empty()) return;
        // The document is taken whole or not at all: one event that fails to decode sets the
        // entire file aside.
        events_ = decodeDocument(*bytes);
        // The ids are noted before pruning. An event pruned below thus counts as seen, and
        // takeInFileChanges does not bring it back from the file.
        for (const ConnectionEvent& event : events_) fileEventIDs_.insert(event.id);
    } catch (const std::exception&) {
        events_.clear();
        corrupt_ = true;
        warningText_ = readWarning;
        return;
    }
    if (prune()) needsPrunePersistence_ = true;
    persistPruneIfNeeded();
}

// Drops expired events, sorts the rest by date and keeps the newest maximumEventCount. Returns
// whether the list changed, in content or merely in order, so that callers can tell if the file is
// out of date.
bool ConnectionEventStore::prune() {
    // An event exactly at the cutoff is kept. With now at 1000000 the cutoff is 395200: a date of
    // 395200 stays and 395199 goes.
    const double cutoff = now_() - retentionSeconds;
    struct Kept {
        std::size_t position;
        // Points into events_, which therefore must not grow or shrink until the kept events have
        // been moved out.
        ConnectionEvent* event;
    };
    std::vector<Kept> kept;
    kept.reserve(events_.size());
    for (std::size_t i = 0; i < events_.size(); ++i)
        if (events_[i].date >= cutoff) kept.push_back({i, &events_[i]});
    // Equal dates keep their order: the remembered position breaks the tie.
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        if (a.event->date != b.event->date) return a.event->date < b.event->date;
        return a.position < b.position;
    });
    // The list is sorted oldest first, so the surplus is cut from the front: of 2003 events the
    // first three go.
    if (kept.size() > maximumEventCount)
        kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(maximumEventCount));

    // With equal sizes nothing was dropped, and only the order can differ: positions 0, 2, 1 show
    // a change at index 1, while 0, 1, 2 leave the list untouched.
    bool changed = kept.size() != events_.size();
    for (std::size_t i = 0; i < kept.size() && !changed; ++i) changed = kept[i].position != i;
    if (!changed) return false;

    std::vector<ConnectionEvent> result;
    result.reserve(kept.size());
    for (const Kept& entry : kept) result.push_back(std::move(*entry.event));
    events_ = std::move(result);
    return true;
}

void ConnectionEventStore::persistPruneIfNeeded() {
    if (!needsPrunePersistence_ || corrupt_) return;
    try {
        writeDocument();
        needsPrunePersistence_ = false;
        warningText_.reset();
    } catch (const std::exception&) {
        // needsPrunePersistence_ stays set, so the next fetchEvents tries the write again.
        warningText_ = saveWarning;
    }
}

// Merges three views: the ids last known in the file, the file now, and the list in memory. If A
// and B were known, memory holds A, B and C, and the file now holds B and D, then A is dropped, C
// stays as not yet written, and D is added.
void ConnectionEventStore::takeInFileChanges() {
    const std::optional<std::string> bytes = storage_->read();
    // A file that is gone or empty tells nothing of what others recorded.
    if (!bytes || bytes->empty()) return;
    std::vector<ConnectionEvent> inFile = decodeDocument(*bytes);
    std::set<Uuid> inFileIDs;
    for (const ConnectionEvent& event : inFile) inFileIDs.insert(event.id);
    // Gone from the file since this store saw it there: another store cleared or pruned it.
    std::erase_if(events_, [&](const ConnectionEvent& event) {
        return fileEventIDs_.contains(event.id) && !inFileIDs.contains(event.id);
    });
    // Collected after the removal above. It keeps an event that is already in memory from being
    // added a second time.
    std::set<Uuid> held;
    for (const ConnectionEvent& event : events_) held.insert(event.id);
    // New in the file since this store saw it: another store recorded it.
    for (ConnectionEvent& event : inFile) {
        if (!fileEventIDs_.contains(event.id) && !held.contains(event.id))
            events_.push_back(std::move(event));
    }
    // The file as just read becomes the base for the next comparison. Events taken in were
    // appended at the end, so the prune that follows also puts them in date order.
    fileEventIDs_ = std::move(inFileIDs);
    prune();
}

void ConnectionEventStore::writeDocument(const std::function<void()>& change, bool takeInChanges) {
    // Held until the function returns, which makes reading, merging and writing one step for other
    // processes. Without a lock the file's changes are not taken in.
    const std::optional<FileLock> held = storage_->lockForUpdate();
    if (held && takeInChanges) takeInFileChanges();
    if (change) change();
    std::string bytes = json::dump(documentJson(events_));
    while (bytes.size() > EventFileStore::maximumFileSize) {
        // At least one event goes in each round, so the loop advances even if the estimate says
        // none. Cutting from the front removes the oldest because prune keeps the list in date
        // order.
        const std::size_t dropped = std::max<std::size_t>(
            oldestEventsOverLimit(events_, EventFileStore::maximumFileSize), 1);
        events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(dropped));
        bytes = json::dump(documentJson(events_));
    }
    storage_->write(bytes);
    // Reached only when the write succeeded: after a failure the ids must not claim events that
    // the file never received.
    fileEventIDs_.clear();
    for (const ConnectionEvent& event : events_) fileEventIDs_.insert(event.id);
}

}  // namespace drivlet
