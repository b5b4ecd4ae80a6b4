#pragma once
// Errors as the updater hands them to its delegate: a domain, a code and the sentence shown to
// the user. ReleaseUpdateFailure is what the updater's own steps throw.

#include <string>

#include "base/error.hpp"

namespace drivlet::platform {

struct UpdateError {
    std::string domain;
    int code = 0;
    std::string description;

    bool operator==(const UpdateError&) const = default;
};

// The updater's own failures, in the domain "Drivlet.ReleaseUpdater".
class ReleaseUpdateFailure : public Error {
  public:
    enum class Code {
        feed = 1,         // the feed could not be fetched or read
        version = 2,      // a version is not dotted decimal
        download = 3,     // the archive could not be fetched, or its length is wrong
        signature = 4,    // the archive is not signed by the release key
        unpack = 5,       // the archive could not be unpacked into a complete bundle
        installation = 6  // the bundles could not be swapped
    };

    ReleaseUpdateFailure(Code code, std::string description)
        : Error(std::move(description)), code_(code) {}

    Code code() const { return code_; }
    UpdateError asUpdateError() const {
        return {"Drivlet.ReleaseUpdater", static_cast<int>(code_), description()};
    }

  private:
    Code code_;
};

}  // namespace drivlet::platform
