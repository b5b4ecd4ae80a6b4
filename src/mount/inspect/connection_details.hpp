#pragma once
// What the system reports about the SMB session behind one mounted volume: dialect, signing,
// encryption, Multichannel with its channels and the client and server interfaces. A value that
// was not reported stays absent; it is never read as "off".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/mount_record.hpp"

namespace drivlet {

// One channel of the session.
struct SMBChannel {
    std::string id;
    std::optional<std::string> clientInterface;
    std::optional<std::string> serverAddress;
    std::optional<std::uint64_t> linkSpeedBitsPerSecond;
    std::string state;             // as the tool reports it; "Unknown" when it gives none
    std::optional<bool> isActive;  // from `state`: "session active" or "session inactive"

    friend bool operator==(const SMBChannel&, const SMBChannel&) = default;
};

// One network interface of the client or the server.
struct SMBInterface {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> medium;
    std::optional<std::uint64_t> linkSpeedBitsPerSecond;
    std::vector<std::string> addresses;  // in the tool's order

    friend bool operator==(const SMBInterface&, const SMBInterface&) = default;
};

struct ConnectionDetails {
    MountRecord record;     // the record asked about, unchanged
    double capturedAt = 0;  // wall date (seconds since 2001) after both tool runs succeeded
    std::optional<std::string> actualFinderName;  // the volume name at the path, when readable
    std::optional<std::string> smbVersion;
    std::optional<bool> signingOn;
    std::optional<bool> signingRequired;
    std::optional<std::string> encryptionAlgorithm;  // "Off" when the tool reports none in use
    std::optional<bool> encryptionRequired;
    std::optional<bool> multichannelEnabled;
    std::vector<SMBChannel> channels;
    std::vector<SMBInterface> clientInterfaces;
    std::vector<SMBInterface> serverInterfaces;
    // No usable Multichannel description was obtained; the four fields above are then empty.
    bool multichannelUnavailable = true;

    friend bool operator==(const ConnectionDetails&, const ConnectionDetails&) = default;
};

}  // namespace drivlet
