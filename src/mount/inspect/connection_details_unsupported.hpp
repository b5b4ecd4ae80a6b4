#pragma once
// The one failure of reading connection details that asking again cannot mend: this system has
// no tool that reports a mounted share's SMB session, so every request ends the same way.
// Callers tell it apart by its type and offer no second try.

#include "base/error.hpp"

namespace drivlet {

class ConnectionDetailsUnsupported final : public Error {
  public:
    ConnectionDetailsUnsupported()
        : Error(
              "Connection details are unavailable. This system has no tool that reports a "
              "mounted share's SMB session (its protocol version, signing, encryption and "
              "channels), so refreshing will not show them. The share itself works as "
              "usual.") {}
};

}  // namespace drivlet
