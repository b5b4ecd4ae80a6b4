#pragma once
// Why the control server could not start listening.

#include <string>

#include "base/error.hpp"

namespace drivlet {

class ControlServerStartError : public Error {
  public:
    enum class Kind { system, pathTooLong, unsafeDirectory, notASocket, alreadyServed };

    // A failed step and the system's text for its error: "bind: Address already in use".
    static ControlServerStartError system(std::string text);
    // The socket path has 104 bytes or more.
    static ControlServerStartError pathTooLong();
    // The socket's folder is a link, not a folder, or owned by another user.
    static ControlServerStartError unsafeDirectory();
    // Something other than a socket lies at the socket path; it is left alone.
    static ControlServerStartError notASocket();
    // Another running copy answers on the socket; it is left alone.
    static ControlServerStartError alreadyServed();

    Kind kind() const { return kind_; }
    // The step and its error text for `system`, else empty.
    const std::string& text() const { return text_; }

    friend bool operator==(const ControlServerStartError& a, const ControlServerStartError& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_;
    }

  private:
    ControlServerStartError(Kind kind, std::string text);

    Kind kind_;
    std::string text_;
};

}  // namespace drivlet
