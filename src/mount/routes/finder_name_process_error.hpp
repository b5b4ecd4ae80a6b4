#pragma once
// Why the Finder-name helper runner could not deliver the helper's reply. The connector turns
// each case into a sentence of its own; shown directly, each reads as the generic sentence of
// an unexplained error.

#include "base/error.hpp"

namespace drivlet {

class FinderNameProcessError : public Error {
  public:
    enum class Kind { invalidRequest, launchFailed, timedOut, cancelled, invalidOutput };

    explicit FinderNameProcessError(Kind kind);

    static FinderNameProcessError invalidRequest() {
        return FinderNameProcessError(Kind::invalidRequest);
    }
    static FinderNameProcessError launchFailed() {
        return FinderNameProcessError(Kind::launchFailed);
    }
    static FinderNameProcessError timedOut() { return FinderNameProcessError(Kind::timedOut); }
    static FinderNameProcessError cancelled() { return FinderNameProcessError(Kind::cancelled); }
    static FinderNameProcessError invalidOutput() {
        return FinderNameProcessError(Kind::invalidOutput);
    }

    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

}  // namespace drivlet
