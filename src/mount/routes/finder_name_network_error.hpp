#pragma once
// Why the SMB port of a server could not be reached before a Finder-name mount. The connector
// gives each case its own sentence.

#include "base/error.hpp"

namespace drivlet {

class FinderNameNetworkError : public Error {
  public:
    enum class Kind { localNetworkDenied, unreachable, timedOut, cancelled };

    explicit FinderNameNetworkError(Kind kind);

    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

}  // namespace drivlet
