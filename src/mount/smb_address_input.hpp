#pragma once
// What the user typed into a server field: a bare server name, or an "smb://" address that may
// name one share. The result passes the library's rules for servers and SMB share names.

#include <optional>
#include <string>
#include <string_view>

namespace drivlet {

struct ParsedSMBAddress {
    std::string server;
    std::optional<std::string> shareName;

    // Plain, case-sensitive text equality.
    friend bool operator==(const ParsedSMBAddress&, const ParsedSMBAddress&) = default;
};

namespace SMBAddressInput {

// Throws PondrixError::message with the first problem found.
ParsedSMBAddress parse(std::string_view text);

}  // namespace SMBAddressInput

}  // namespace drivlet
