#pragma once
// The one request the application writes to the SMB helper's standard input: a compact JSON
// object, at most 32768 bytes once encoded. It carries the password, so its encoding is built
// in one buffer that the caller wipes after use.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/secret_string.hpp"

namespace drivlet {

struct FinderNameRequest {
    std::int64_t version = 1;
    std::string host;
    std::string share;
    std::string user;
    SecretString password;
    std::string path;
    std::string label;
    std::optional<bool> guest;  // present (true) only for a guest mount

    // The members in this order, without white space or a trailing line feed: "version",
    // "host", "share", "user", "password", "path", "label" and, when present, "guest". Throws
    // FinderNameRequest::EncodingError when a text is not valid UTF-8 (the error names no
    // content). Wipe the result with wipeString once it is no longer needed.
    std::string encoded() const;

    class EncodingError : public Error {
      public:
        EncodingError() : Error("The volume-name request could not be encoded.") {}
    };
};

}  // namespace drivlet
