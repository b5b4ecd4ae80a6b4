#pragma once
// A failed system call, carrying its errno. Codes the C library does not know become EIO, so
// that every POSIX error names a real error code.

#include <string>

#include "base/error.hpp"

namespace drivlet {

class PosixError : public Error {
  public:
    explicit PosixError(int code);

    int code() const noexcept { return code_; }

  private:
    int code_;
};

// Whether the C library knows `code` as an errno value.
bool isKnownPosixErrorCode(int code) noexcept;

// `code` itself when known, else EIO.
int normalizedPosixErrorCode(int code) noexcept;

// Throws PosixError for the current errno (EIO when errno is not a known code).
[[noreturn]] void throwPosixErrorFromErrno();

}  // namespace drivlet
