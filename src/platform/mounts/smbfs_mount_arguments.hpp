#pragma once
// The argument block that an smbfs mount hands to the system's mount call: a fixed-size byte
// layout shared by the SMB client that fills it and the label gate that checks and relabels it.
// Only the fields named here have a meaning; the rest of the block stays zero. Fields are read
// and written through memcpy, so a block need not be aligned.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace drivlet::platform::smbfs {

inline constexpr std::uint32_t kArgumentsVersion = 170;
inline constexpr std::size_t kArgumentsSize = 4392;

inline constexpr std::size_t kVersionOffset = 0;    // uint32, kArgumentsVersion
inline constexpr std::size_t kSessionOffset = 4;    // int32, the client's session, >= 0
inline constexpr std::size_t kOptionsOffset = 8;    // one byte of option bits
inline constexpr std::size_t kReservedOffset = 32;  // uint32, always 0
inline constexpr std::size_t kTimeoutOffset = 36;   // uint32, seconds, 1...1280
inline constexpr std::size_t kServerOffset = 40;    // text: the server as the user gave it
inline constexpr std::size_t kSourceOffset = 1064;  // text: "//[user[:password]@]host[:port]/share"
inline constexpr std::size_t kVolumeNameOffset = 3368;  // text: the volume name to show
inline constexpr std::size_t kTextFieldSize = 1024;     // each text field, NUL included

// An option bit the mount must not carry: it would let the mount replace or force aside what
// the folder holds.
inline constexpr std::uint8_t kForbiddenOptionBit = 0x10;
inline constexpr std::uint32_t kLongestTimeout = 1280;

inline std::uint32_t readUint32(const void* block, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, static_cast<const unsigned char*>(block) + offset, sizeof value);
    return value;
}

inline std::int32_t readInt32(const void* block, std::size_t offset) {
    std::int32_t value;
    std::memcpy(&value, static_cast<const unsigned char*>(block) + offset, sizeof value);
    return value;
}

inline std::uint8_t readByte(const void* block, std::size_t offset) {
    return static_cast<const unsigned char*>(block)[offset];
}

inline void writeUint32(void* block, std::size_t offset, std::uint32_t value) {
    std::memcpy(static_cast<unsigned char*>(block) + offset, &value, sizeof value);
}

inline void writeInt32(void* block, std::size_t offset, std::int32_t value) {
    std::memcpy(static_cast<unsigned char*>(block) + offset, &value, sizeof value);
}

// Whether the text field at `offset` holds a NUL within its kTextFieldSize bytes.
inline bool textFieldTerminated(const void* block, std::size_t offset) {
    return std::memchr(static_cast<const unsigned char*>(block) + offset, 0, kTextFieldSize) !=
           nullptr;
}

// The text of a field up to its first NUL (the whole field when it has none).
inline std::string_view readText(const void* block, std::size_t offset) {
    const char* start = static_cast<const char*>(block) + offset;
    return {start, ::strnlen(start, kTextFieldSize)};
}

// Writes `text` and a NUL, clearing the rest of the field; false (field untouched) when the
// text does not fit with its NUL.
inline bool writeText(void* block, std::size_t offset, std::string_view text) {
    if (text.size() >= kTextFieldSize) return false;
    char* start = static_cast<char*>(block) + offset;
    std::memset(start, 0, kTextFieldSize);
    std::memcpy(start, text.data(), text.size());
    return true;
}

}  // namespace drivlet::platform::smbfs
