/*
 * Turns the bytes of a release feed into a ReleaseFeed, and parses and compares dotted version
 * numbers. The signature is only decoded and measured here, not checked against anything.
 * Malformed JSON or fields fail with the feed code, a malformed version with the version code.
 */
#include "platform/update/release_feed.hpp"

#include <algorithm>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "platform/update/update_error.hpp"

namespace drivlet::platform {
namespace {

constexpr std::size_t kSignatureBytes = 64;
// Nine digits reach at most 999999999, which fits in 32 bits, so the conversion in
// parseDottedVersion() cannot overflow.
constexpr std::size_t kVersionPartDigits = 9;

[[noreturn]] void failFeed(const std::string& reason) {
    throw ReleaseUpdateFailure(ReleaseUpdateFailure::Code::feed,
                               "The update feed could not be read: " + reason);
}

}  // namespace

ReleaseFeed parseReleaseFeed(std::string_view bytes) {
    // Tested before parsing, so an oversized feed costs no parsing work.
    if (bytes.size() > kReleaseFeedByteLimit) failFeed("it is too large.");
    ReleaseFeed feed;
    try {
        const json::Json document = json::parse(bytes);
        json::requireObject(document);
        feed.version = json::requireString(document, "version");
        feed.archiveURL = json::requireString(document, "archive");
        feed.length = json::requireInteger(document, "length", 1, kReleaseArchiveByteLimit);
        const std::string signature = json::requireString(document, "signature");
        auto decoded = base64Decoded(signature);
        if (!decoded || decoded->size() != kSignatureBytes)
            failFeed("the signature is not Base64 of 64 bytes.");
        feed.signature = std::move(*decoded);
    } catch (const json::JsonError& error) {
        failFeed(error.description());
    }
    // Called only for its exception: a feed that is returned has a version that
    // compareDottedVersions() can read.
    parseDottedVersion(feed.version);
    return feed;
}

std::vector<std::uint32_t> parseDottedVersion(std::string_view text) {
    std::vector<std::uint32_t> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Empty parts are refused as well, so "", "1..2" and "1.2." all throw.
        const bool digits =
            !part.empty() && part.size() <= kVersionPartDigits &&
            std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits)
            throw ReleaseUpdateFailure(ReleaseUpdateFailure::Code::version,
                                       "A version number is not dotted decimal (such as 1.2.3).");
        std::uint32_t value = 0;
        for (char c : part) value = value * 10 + static_cast<std::uint32_t>(c - '0');
        parts.push_back(value);
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// Parts are compared as numbers from the left, so "1.10" is greater than "1.9". Parts missing on
// the shorter side count as 0, which makes "1.2" equal to "1.2.0". Throws when either text is
// malformed.
std::strong_ordering compareDottedVersions(std::string_view left, std::string_view right) {
    const auto a = parseDottedVersion(left);
    const auto b = parseDottedVersion(right);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::uint32_t x = i < a.size() ? a[i] : 0;
        const std::uint32_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x <=> y;
    }
    return std::strong_ordering::equal;
}

}  // namespace drivlet::platform
