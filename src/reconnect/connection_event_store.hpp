#pragma once
// The connection activity log of all shares: a list of events in memory, mirrored in
// "connection-events.json" beside the library. Best effort: recording never fails towards its
// caller, events expire after seven days, at most 2000 are kept, and a file that cannot be read
// is set aside (left untouched on disk, events kept in memory only) until the store is reset.
//
// Operations run one at a time on the store's own queue and block the caller until done;
// main-thread callers go through offload. A store over a file that other processes may write
// too (the file store's update lock says so) writes under that lock and first takes in what the
// file gained or lost since this store last read or wrote it, so that no process writes over
// the events another one recorded.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/serial_queue.hpp"
#include "base/uuid.hpp"
#include "library/library_file_store.hpp"
#include "reconnect/connection_event.hpp"
#include "reconnect/connection_event_recording.hpp"
#include "reconnect/share_activity_serving.hpp"

namespace drivlet {

class ConnectionEventStore final : public ConnectionEventRecording, public ShareActivityServing {
  public:
    // The current date as seconds since 2001-01-01T00:00:00Z.
    using DateSource = std::function<double()>;

    static constexpr double retentionSeconds = 604800;  // seven days
    static constexpr std::size_t maximumEventCount = 2000;

    // `storage` defaults to an EventFileStore over `url`, `now` to the wall clock.
    explicit ConnectionEventStore(const std::string& url,
                                  std::shared_ptr<LibraryFileStore> storage = nullptr,
                                  DateSource now = nullptr);

    // "connection-events.json" in the folder of the library file.
    static std::string defaultURL();

    void record(ConnectionEvent event) override;
    std::vector<ConnectionEvent> fetchEvents(const Uuid& shareID) override;
    // Throws ConnectionEventStoreError code 1 while the file is set aside, and the encoding or
    // write failure otherwise (the list stays as it was).
    void clearEvents(const Uuid& shareID) override;
    // Throws the encoding or write failure; the store stays as it was.
    void resetStore() override;
    std::optional<std::string> currentWarning() override;

  private:
    void loadIfNeeded();
    bool prune();
    void persistPruneIfNeeded();
    // Writes the list as the file's document. A document above the reader's size limit would
    // set the log aside on the next launch, so the oldest events are dropped, here and in
    // memory, until it fits. Under the file store's update lock, the file's changes are taken
    // in first (unless `takeInChanges` is false), then `change` is made to the list.
    void writeDocument(const std::function<void()>& change = {}, bool takeInChanges = true);
    // Under the update lock: adds the file's events that this store has not seen and drops
    // those that left the file since this store last read or wrote it. Throws when the file
    // cannot be read; the write is then not made.
    void takeInFileChanges();

    std::shared_ptr<LibraryFileStore> storage_;
    DateSource now_;
    std::vector<ConnectionEvent> events_;
    // The events in the file as this store last read or wrote it.
    std::set<Uuid> fileEventIDs_;
    bool loaded_ = false;
    bool corrupt_ = false;
    bool needsPrunePersistence_ = false;
    std::optional<std::string> warningText_;
    SerialQueue queue_{"connection-events"};  // last: its worker runs only once the fields exist
};

}  // namespace drivlet
