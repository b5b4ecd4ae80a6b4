#include "platform/mounts/mountinfo_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "platform/mounts/fuse_mount_probe.hpp"

namespace drivlet::platform {
namespace {

// A mount table far beyond any real one; a larger file is refused rather than read forever.
constexpr std::size_t maximumTableSize = 64 * 1024 * 1024;

// The user-space SMB client's file-system type.
constexpr std::string_view userSpaceSMBType = "fuse.rclone";

// Whether a source has the SMB form "//[user@]host/share": a host and a share after the two
// slashes.
bool isSMBSource(std::string_view source) {
    if (!source.starts_with("//")) return false;
    const auto slash = source.find('/', 2);
    if (slash == std::string_view::npos || slash + 1 >= source.size()) return false;
    const auto authority = source.substr(2, slash - 2);
    const auto at = authority.rfind('@');
    return at == std::string_view::npos ? !authority.empty() : at + 1 < authority.size();
}

[[noreturn]] void malformed(std::size_t lineNumber) {
    throw MountInfoError(MountInfoError::Kind::unreadable,
                         "Malformed mount table line " + std::to_string(lineNumber) + ".");
}

// Splits `text` at every `separator` into `parts`, reusing its storage.
void splitInto(std::string_view text, char separator, std::vector<std::string_view>& parts) {
    parts.clear();
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::optional<unsigned long> decimal(std::string_view text) {
    unsigned long value = 0;
    if (text.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// The kernel writes space, tab, line feed and backslash in paths and sources as \040, \011,
// \012 and \134; nothing else is escaped there.
std::string decodedPath(std::string_view text) {
    // Nearly every path has nothing escaped.
    if (text.find('\\') == std::string_view::npos) return std::string(text);
    static constexpr std::pair<std::string_view, char> escapes[] = {
        {"\\040", ' '}, {"\\011", '\t'}, {"\\012", '\n'}, {"\\134", '\\'}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '\\') {
            for (const auto& [escape, byte] : escapes) {
                if (text.substr(i, escape.size()) == escape) {
                    out.push_back(byte);
                    i += escape.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out.push_back(text[i++]);
    }
    return out;
}

// Option values are escaped by the file system itself, any byte as a backslash and three
// octal digits (commas and equals signs included).
std::string decodedOptionValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && text.size() - i >= 4 && text[i + 1] >= '0' && text[i + 1] <= '3' &&
            isOctal(text[i + 2]) && isOctal(text[i + 3])) {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                            (text[i + 3] - '0')));
            i += 4;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

std::optional<std::string> optionValue(std::string_view superOptions, std::string_view key) {
    std::size_t start = 0;
    while (true) {
        const auto end = superOptions.find(',', start);
        const auto option = superOptions.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const auto equals = option.find('=');
        if (equals != std::string_view::npos && option.substr(0, equals) == key)
            return decodedOptionValue(option.substr(equals + 1));
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

// Every byte except the ASCII letters and digits and "-._~" becomes "%XX".
std::string percentEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

// The SMB source in the shape the library parses: the kernel shows only the UNC name, the
// account lives in the options. Share text is decoded with percent escapes downstream, so a
// literal "%" is written as "%25" and every share name reads back exactly.
std::string smbSource(const std::string& unc, std::string_view superOptions) {
    std::string name = unc;
    for (auto& c : name)
        if (c == '\\') c = '/';
    if (name.rfind("//", 0) != 0) return unc;
    const auto slash = name.find('/', 2);
    if (slash == std::string::npos) return unc;
    const auto host = name.substr(2, slash - 2);
    std::string share;
    for (const char c : name.substr(slash + 1)) {
        if (c == '%')
            share += "%25";
        else
            share.push_back(c);
    }

    std::string account;
    if (const auto user = optionValue(superOptions, "username")) {
        if (const auto domain = optionValue(superOptions, "domain"); domain && !domain->empty())
            account = percentEncoded(*domain) + ";";
        account += percentEncoded(*user) + "@";
    }
    return "//" + account + host + "/" + share;
}

// The owners the kernel writes among the super options of a user-space or kernel SMB mount.
std::vector<std::uint32_t> ownersOf(bool userSpace, bool kernelSMB, std::string_view superOptions) {
    std::vector<std::uint32_t> owners;
    const auto add = [&](std::string_view key) {
        const auto value = optionValue(superOptions, key);
        if (!value) return;
        const auto id = decimal(*value);
        if (id && *id <= UINT32_MAX) owners.push_back(static_cast<std::uint32_t>(*id));
    };
    if (userSpace) add("user_id");
    if (kernelSMB) {
        add("uid");
        add("cruid");
    }
    return owners;
}

// `fields` is scratch storage, kept from line to line.
MountedFileSystem parseLine(std::string_view line, std::size_t lineNumber, unsigned long& mountID,
                            std::vector<std::string_view>& fields) {
    // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS
    splitInto(line, ' ', fields);
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator >= fields.size() || fields.size() - separator < 4) malformed(lineNumber);

    const auto id = decimal(fields[0]);
    const auto parent = decimal(fields[1]);
    const auto device = fields[2];
    const auto colon = device.find(':');
    if (!id || !parent || colon == std::string_view::npos) malformed(lineNumber);
    const auto major = decimal(device.substr(0, colon));
    const auto minor = decimal(device.substr(colon + 1));
    if (!major || !minor || fields[4].empty() || fields[separator + 1].empty())
        malformed(lineNumber);

    // Super options with a raw blank (some file systems do not escape them) are rejoined: the
    // fields are views into one line, so they run from the first to the end of the line.
    const std::string_view superOptions(
        fields[separator + 3].data(),
        static_cast<std::size_t>(line.data() + line.size() - fields[separator + 3].data()));

    mountID = *id;
    MountedFileSystem row;
    row.path = decodedPath(fields[4]);
    const std::string_view kernelType = fields[separator + 1];
    const auto source = decodedPath(fields[separator + 2]);
    row.userSpace = isUserSpaceType(std::string(kernelType));
    const bool kernelSMB = kernelType == "cifs" || kernelType == "smb3";
    row.owners = ownersOf(row.userSpace, kernelSMB, superOptions);
    if (kernelSMB) {
        row.type = "smbfs";
        row.source = smbSource(source, superOptions);
    } else if (kernelType == userSpaceSMBType && isSMBSource(source)) {
        // The mount tool names the volume in the SMB form, with the account percent-encoded.
        row.type = "smbfs";
        row.source = source;
    } else {
        row.type = std::string(kernelType);
        row.source = source;
    }
    char identifier[48];
    const auto idEnd = std::to_chars(identifier, identifier + 20, *id).ptr;
    *idEnd = ':';
    const auto end = std::to_chars(idEnd + 1, identifier + sizeof identifier, *minor).ptr;
    row.identifier.assign(identifier, end);
    row.device = std::string(device);
    return row;
}

std::string readWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw MountInfoError(MountInfoError::Kind::unreadable,
                             "Cannot open " + path + ": " + std::strerror(errno) + ".");
    }
    std::string contents;
    char buffer[65536];
    while (true) {
        const auto count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            const int error = errno;
            ::close(fd);
            throw MountInfoError(MountInfoError::Kind::unreadable,
                                 "Cannot read " + path + ": " + std::strerror(error) + ".");
        }
        if (count == 0) break;
        contents.append(buffer, static_cast<std::size_t>(count));
        if (contents.size() > maximumTableSize) {
            ::close(fd);
            throw MountInfoError(MountInfoError::Kind::unreadable,
                                 "The mount table " + path + " is too large.");
        }
    }
    ::close(fd);
    return contents;
}

}  // namespace

MountOwnership ownershipOf(const MountedFileSystem& row, uid_t user) {
    if (row.owners.empty()) return MountOwnership::unrecorded;
    for (const std::uint32_t owner : row.owners)
        if (owner == user) return MountOwnership::thisAccount;
    return MountOwnership::otherAccount;
}

MountInfoReader::MountInfoReader(std::string path) : path_(std::move(path)) {}

std::vector<MountedFileSystem> MountInfoReader::read() const {
    try {
        return parse(readText(path_));
    } catch (const MountInfoError& error) {
        if (error.kind() != MountInfoError::Kind::changed) throw;
        return parse(readText(path_));
    }
}

std::string MountInfoReader::readText(const std::string& path) {
    return readWhole(path);
}

std::vector<MountedFileSystem> MountInfoReader::parse(std::string_view contents) {
    std::vector<MountedFileSystem> rows;
    if (contents.empty()) return rows;
    if (contents.back() == '\n') contents.remove_suffix(1);
    const auto lineCount =
        static_cast<std::size_t>(std::count(contents.begin(), contents.end(), '\n')) + 1;
    rows.reserve(lineCount);
    std::unordered_set<unsigned long> seen;
    seen.reserve(lineCount);
    std::vector<std::string_view> fields;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start <= contents.size()) {
        const auto end = std::min(contents.find('\n', start), contents.size());
        ++lineNumber;
        unsigned long mountID = 0;
        rows.push_back(parseLine(contents.substr(start, end - start), lineNumber, mountID, fields));
        if (!seen.insert(mountID).second) {
            throw MountInfoError(MountInfoError::Kind::changed,
                                 "The mount table changed while it was read.");
        }
        start = end + 1;
    }
    return rows;
}

}  // namespace drivlet::platform
