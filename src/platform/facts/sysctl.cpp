/*
 * Answers a few BSD-style kernel variable names from /proc/sys and uname, as raw bytes ending in
 * NUL. The typed readers sit on top: sysctlString cuts the bytes at the NUL and repairs the text,
 * while sysctlInt32 takes them as a binary integer. A name without a source here gives none in
 * both.
 */
#include "platform/facts/sysctl.hpp"

#include <sys/utsname.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace drivlet::platform {
namespace {

// Counts the closing NUL, so the longest terminated text is 255 bytes. A longer value is refused,
// not cut.
constexpr std::size_t maximumValueBytes = 256;

std::optional<std::string> readProcSys(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    // Drops the one newline the kernel adds, then puts a NUL in its place: "Linux\n" becomes
    // "Linux\0", still 6 bytes.
    if (!value.empty() && value.back() == '\n') value.pop_back();
    value.push_back('\0');
    return value;
}

std::optional<std::string> machineName() {
    struct utsname names {};
    if (uname(&names) != 0) return std::nullopt;
    std::string value = names.machine;
    value.push_back('\0');
    return value;
}

}  // namespace

std::optional<std::string> readKernelVariable(std::string_view name) {
    if (name == "kern.ostype") return readProcSys("/proc/sys/kernel/ostype");
    if (name == "kern.osrelease") return readProcSys("/proc/sys/kernel/osrelease");
    if (name == "kern.version") return readProcSys("/proc/sys/kernel/version");
    if (name == "kern.hostname") return readProcSys("/proc/sys/kernel/hostname");
    if (name == "hw.machine") return machineName();
    // No build identifier ("kern.osversion"), model ("hw.model") or SMB client version
    // ("net.smb.fs.version") exists here.
    return std::nullopt;
}

std::optional<std::string> sysctlStringFromBytes(const std::optional<std::string>& bytes) {
    if (!bytes || bytes->empty() || bytes->size() > maximumValueBytes) return std::nullopt;
    const auto nul = std::find(bytes->begin(), bytes->end(), '\0');
    // Without a NUL the search ends at the end of the bytes, and the whole value is the text.
    const auto length = static_cast<int32_t>(nul - bytes->begin());
    std::string text;
    // The round trip through UTF-16 replaces malformed sequences with U+FFFD, so the result is
    // valid UTF-8 whatever the bytes were.
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes->data(), length)).toUTF8String(text);
    return text;
}

std::optional<std::string> sysctlString(std::string_view name) {
    return sysctlStringFromBytes(readKernelVariable(name));
}

std::optional<std::int32_t> sysctlInt32(std::string_view name) {
    const auto bytes = readKernelVariable(name);
    if (!bytes || bytes->size() != sizeof(std::int32_t)) return std::nullopt;
    std::int32_t value = 0;
    // Copied rather than cast, since the string's bytes need not be aligned for an integer. The
    // bytes are taken in the machine's own order.
    std::memcpy(&value, bytes->data(), sizeof value);
    return value;
}

}  // namespace drivlet::platform
