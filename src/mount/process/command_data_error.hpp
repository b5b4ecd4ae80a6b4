#pragma once
// Why the tool runner could not deliver a tool's result. The cases carry no message of their
// own: shown to a user, each reads as the generic sentence of an unexplained error.

#include <cstdint>

#include "base/error.hpp"

namespace drivlet {

class CommandDataError : public Error {
  public:
    enum class Kind {
        launchFailed,
        pipeFailed,
        observationFailed,
        invalidRequest,
        timedOut,
        cancelled
    };

    static CommandDataError launchFailed(std::int32_t code) { return {Kind::launchFailed, code}; }
    static CommandDataError pipeFailed(std::int32_t error) { return {Kind::pipeFailed, error}; }
    static CommandDataError observationFailed(std::int32_t error) {
        return {Kind::observationFailed, error};
    }
    static CommandDataError invalidRequest() { return {Kind::invalidRequest, 0}; }
    static CommandDataError timedOut() { return {Kind::timedOut, 0}; }
    static CommandDataError cancelled() { return {Kind::cancelled, 0}; }

    Kind kind() const { return kind_; }
    // The spawn result or errno carried by the first three cases; 0 for the others.
    std::int32_t code() const { return code_; }

    friend bool operator==(const CommandDataError& a, const CommandDataError& b) {
        return a.kind_ == b.kind_ && a.code_ == b.code_;
    }

  private:
    CommandDataError(Kind kind, std::int32_t code);
    Kind kind_;
    std::int32_t code_;
};

}  // namespace drivlet
