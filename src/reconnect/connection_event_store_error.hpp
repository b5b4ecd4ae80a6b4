#pragma once
// Failures of the connection activity log that are its own rather than the operating system's.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace drivlet {

class ConnectionEventStoreError : public Error {
  public:
    static constexpr std::string_view errorDomain = "Pondrix.ConnectionEventStore";

    // Code 1, with the thrower's text.
    static ConnectionEventStoreError damaged(std::string text);
    // Code 2: something other than a small regular file is at the activity file's path.
    static ConnectionEventStoreError unsafeFile();

    std::string_view domain() const noexcept { return errorDomain; }
    int code() const noexcept { return code_; }

  private:
    ConnectionEventStoreError(int code, std::string text) : Error(std::move(text)), code_(code) {}

    int code_;
};

}  // namespace drivlet
