// Random version-4 UUIDs from the kernel's random source, and their strict text form.

#include "base/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/ascii.hpp"

namespace drivlet {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

using ascii::hexValue;

// Indexes into the 36-character text: the groups of 8, 4, 4, 4 and 12 digits put dashes at 8, 13,
// 18 and 23.
bool isDashPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

}  // namespace

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // resumes at `filled` until all sixteen are there.
    while (filled < bytes.size()) {
        ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    // Only the upper four bits are replaced, so a random 0xAB becomes 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // Only the top two bits are replaced: 0xFF becomes 0xBF, and the byte always lands in 0x80 to
    // 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Every group has an even number of digits, so pairs start at 0, 2, 4, 6, 9 and so on up
        // to 34. That keeps `i + 1` inside the text and fills exactly sixteen bytes.
        int high = hexValue(text[i]);
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0 || isDashPosition(i + 1)) return std::nullopt;
        bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::text() const {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hexDigits[bytes_[i] >> 4]);
        out.push_back(hexDigits[bytes_[i] & 0x0F]);
    }
    return out;
}

}  // namespace drivlet

std::size_t std::hash<drivlet::Uuid>::operator()(const drivlet::Uuid& u) const noexcept {
    // FNV-1a over the sixteen bytes.
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint8_t b : u.bytes()) {
        // The exclusive or comes before the multiplication, as the 1a variant requires; the
        // unsigned product wraps modulo 2^64.
        h ^= b;
        h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
}
