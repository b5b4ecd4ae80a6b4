/*
 * Turns errno values into exceptions worded by the C library's untranslated error descriptions.
 */
#include "base/posix_error.hpp"

#include <cerrno>
#include <cstring>

namespace drivlet {

namespace {

std::string describe(int code) {
    const char* text = strerrordesc_np(code);
    return std::string(text != nullptr ? text : "Input/output error") + ".";
}

}  // namespace

bool isKnownPosixErrorCode(int code) noexcept {
    return code > 0 && strerrorname_np(code) != nullptr;
}

// Zero, negative and unknown codes become EIO, so an exception's text and its code() agree.
int normalizedPosixErrorCode(int code) noexcept {
    return isKnownPosixErrorCode(code) ? code : EIO;
}

PosixError::PosixError(int code)
    : Error(describe(normalizedPosixErrorCode(code))), code_(normalizedPosixErrorCode(code)) {}

// Call before anything else can overwrite errno.
void throwPosixErrorFromErrno() {
    throw PosixError(errno);
}

}  // namespace drivlet
