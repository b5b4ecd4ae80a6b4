#pragma once
// The paused shares in "reconnection.json" beside the library. Nothing read is trusted: a file
// that is not a plain regular file of exactly the written shape is refused, never repaired, and
// a save validates the current file first, so a refused file is never overwritten.
//
// Operations run one at a time on the store's own queue and block the caller until done;
// main-thread callers go through offload.

#include <functional>
#include <set>
#include <string>

#include "base/serial_queue.hpp"
#include "base/uuid.hpp"
#include "reconnect/reconnect_intent_store_error.hpp"
#include "reconnect/reconnect_intent_storing.hpp"

namespace drivlet {

class FileReconnectIntentStore final : public ReconnectIntentStoring {
  public:
    // Names the temporary files of a save.
    using UuidSource = std::function<Uuid()>;

    // `url` is a "file:" URL or an absolute path; `newUuid` defaults to random UUIDs.
    explicit FileReconnectIntentStore(std::string url, UuidSource newUuid = nullptr);

    // "reconnection.json" in the folder of the library file.
    static std::string defaultURL();

    static ReconnectIntentStoreError invalidStateError() { return {}; }

    const std::string& url() const { return url_; }

    // No file: the empty set. The first load or save also removes the temporary files that
    // saves killed mid-way left in the folder (none that a live save holds). Throws the
    // invalid-state error for a file of another shape or kind, json::JsonError when it is not a
    // JSON object or array, and PosixError when a system call fails (ELOOP for a symbolic link).
    std::set<Uuid> load() override;

    // Loads first and fails as the load does, writing nothing; then replaces the file
    // atomically (mode 0600). Throws PosixError or the invalid-state error; the old file is
    // then unchanged and no temporary file remains.
    void save(const std::set<Uuid>& pausedShareIDs) override;

  private:
    std::set<Uuid> loadFile() const;
    void saveFile(const std::set<Uuid>& pausedShareIDs) const;

    std::string url_;
    UuidSource newUuid_;
    mutable bool swept_ = false;              // stale temporary files were looked for
    SerialQueue queue_{"reconnect-intents"};  // last: its worker runs only once the fields exist
};

}  // namespace drivlet
