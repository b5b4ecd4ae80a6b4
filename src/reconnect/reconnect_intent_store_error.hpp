#pragma once
// The pause-state file is not exactly what the store writes, or not a plain regular file.

#include <string_view>

#include "base/error.hpp"

namespace drivlet {

class ReconnectIntentStoreError : public Error {
  public:
    static constexpr std::string_view errorDomain = "Pondrix.ReconnectIntentStore";

    ReconnectIntentStoreError() : Error("Reconnection pause state is invalid or unsafe.") {}

    std::string_view domain() const noexcept { return errorDomain; }
    int code() const noexcept { return 1; }
};

}  // namespace drivlet
