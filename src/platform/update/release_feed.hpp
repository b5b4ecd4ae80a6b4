#pragma once
// The release feed: one JSON object naming the newest release,
//   {"version": "1.2.0", "archive": "https://…", "length": 12345, "signature": "<Base64>"}
// where the signature is the Ed25519 signature of the archive's bytes. Also the dotted-decimal
// versions that the feed and the bundles carry.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drivlet::platform {

inline constexpr std::size_t kReleaseFeedByteLimit = 64 * 1024;
inline constexpr std::int64_t kReleaseArchiveByteLimit = std::int64_t{512} * 1024 * 1024;

struct ReleaseFeed {
    std::string version;
    std::string archiveURL;
    std::int64_t length = 0;  // 1 ... kReleaseArchiveByteLimit
    std::string signature;    // 64 raw bytes
};

// Throws ReleaseUpdateFailure (feed) for anything but the object above: a missing member, a
// member of the wrong type, a length out of range, a signature that is not strict Base64 of 64
// bytes, or a version that is not dotted decimal.
ReleaseFeed parseReleaseFeed(std::string_view bytes);

// "1", "1.2", "10.0.3": decimal numbers of at most 9 digits joined by single dots. Throws
// ReleaseUpdateFailure (version) for anything else.
std::vector<std::uint32_t> parseDottedVersion(std::string_view text);

// Compares numerically, missing trailing parts counting as 0 ("1.2" == "1.2.0").
std::strong_ordering compareDottedVersions(std::string_view left, std::string_view right);

}  // namespace drivlet::platform
