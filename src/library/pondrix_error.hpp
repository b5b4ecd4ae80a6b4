#pragma once
// The general error of the application: a message, a busy share, or a cancellation.

#include <string>

#include "base/error.hpp"

namespace drivlet {

class PondrixError : public Error {
public:
    enum class Kind { message, busy, cancelled };

    static PondrixError message(std::string text) { return {Kind::message, std::move(text)}; }
    static PondrixError busy(std::string path) { return {Kind::busy, std::move(path)}; }
    static PondrixError cancelled() { return {Kind::cancelled, {}}; }

    Kind kind() const { return kind_; }
    // The message text or the busy path; empty for cancelled.
    const std::string& payload() const { return payload_; }

    friend bool operator==(const PondrixError& a, const PondrixError& b);

private:
    PondrixError(Kind kind, std::string payload);
    Kind kind_;
    std::string payload_;
};

}  // namespace drivlet
