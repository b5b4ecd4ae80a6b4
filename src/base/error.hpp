#pragma once
// The root of every error this system throws. Each error enumeration is one subclass whose
// description is the exact sentence shown to the user.

#include <exception>
#include <string>

namespace drivlet {

class Error : public std::exception {
public:
    explicit Error(std::string description) : description_(std::move(description)) {}
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

// Thrown when the calling task or operation was cancelled; never shown as a failure.
class CancellationError : public Error {
public:
    CancellationError() : Error("Operation cancelled.") {}
};

}  // namespace drivlet
