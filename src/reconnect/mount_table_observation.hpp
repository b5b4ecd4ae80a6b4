#pragma once
// One read of the system mount table as the reconnection controller reports it to the app
// model: the SMB mounts it found, or why the table could not be read.

#include <exception>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "library/mount_record.hpp"

namespace drivlet {

class MountTableObservation {
  public:
    static MountTableObservation success(std::vector<MountRecord> records) {
        return MountTableObservation(std::move(records));
    }
    static MountTableObservation failure(std::exception_ptr error) {
        return MountTableObservation(std::move(error));
    }

    bool succeeded() const { return value_.index() == 0; }
    // The records of a successful read; empty for a failure.
    const std::vector<MountRecord>& records() const;
    // The error of a failed read; null for a success.
    std::exception_ptr error() const;
    // The error's description text; empty for a success.
    std::string errorDescription() const;

  private:
    explicit MountTableObservation(std::variant<std::vector<MountRecord>, std::exception_ptr> value)
        : value_(std::move(value)) {}

    std::variant<std::vector<MountRecord>, std::exception_ptr> value_;
};

// The description text of any error: the sentence of our own errors, what() of the others.
std::string describeError(const std::exception_ptr& error);

}  // namespace drivlet
