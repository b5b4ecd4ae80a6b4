/*
 * Stands in for the library file by keeping its bytes in one optional string, which tests can set
 * and inspect directly. Countdowns set beforehand make reads or writes throw, and each call is
 * logged before it returns or throws. A log passed in by the test can be shared with other fakes
 * to check the order of calls across them.
 */
#pragma once
// The library file in memory, with scriptable failures and a call log ("read", "write",
// " failed" appended when the call threw).

#include <memory>
#include <optional>
#include <string>

#include "library/library_file_store.hpp"
#include "support/call_log.hpp"

namespace drivlet::testing {

class InMemoryLibraryFileStore : public LibraryFileStore {
  public:
    explicit InMemoryLibraryFileStore(std::shared_ptr<CallLog> log = std::make_shared<CallLog>())
        : log_(std::move(log)) {}

    std::optional<std::string> contents;  // none: no file
    // Counts failed reads as well, unlike the count of writes.
    int reads = 0;
    int writes = 0;  // successful writes

    void failNextRead(int times = 1) { failingReads_ = times; }
    // With times 2 and skip 1, the first write succeeds, the next two throw and the fourth
    // succeeds. A new call replaces both counts.
    void failNextWrite(int times = 1, int skip = 0) {
        failingWrites_ = times;
        skippedWrites_ = skip;
    }

    const std::shared_ptr<CallLog>& log() const { return log_; }

    std::optional<std::string> read() override {
        ++reads;
        if (failingReads_ > 0) {
            --failingReads_;
            log_->record("read failed");
            throw InjectedFailure("Injected file read failure.");
        }
        log_->record("read");
        return contents;
    }
    void write(const std::string& bytes) override {
        if (skippedWrites_ > 0) {
            --skippedWrites_;
        } else if (failingWrites_ > 0) {
            --failingWrites_;
            log_->record("write failed");
            // Thrown before the assignment below, so a failed write leaves the old contents whole.
            throw InjectedFailure("Injected file write failure.");
        }
        log_->record("write");
        contents = bytes;
        ++writes;
    }

  private:
    std::shared_ptr<CallLog> log_;
    int failingReads_ = 0;
    int failingWrites_ = 0;
    int skippedWrites_ = 0;
};

}  // namespace drivlet::testing
