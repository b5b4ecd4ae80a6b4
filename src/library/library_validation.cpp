/*
 * Checks shares and whole libraries against a fixed sequence of rules and throws on the first one
 * broken, so the order of the checks decides which sentence the user reads. Field rules look at
 * one share alone; uniqueness rules then compare keys from normalized, taken of the display name
 * and of the result of requestedPath. A ShareKeys cache handed from check to check spares folding
 * the same names again, and its positions must match those of the share list. Several text helpers
 * answer plain ASCII directly and pass other text to the Unicode functions; both routes must
 * agree.
 */
#include "library/library_validation.hpp"

#include <arpa/inet.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <string>
#include <unordered_set>

#include "base/ascii.hpp"
#include "base/text.hpp"
#include "library/mount_destinations.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet::LibraryValidation {

namespace {

constexpr std::string_view volumesPrefix = "/Volumes/";
// Compared with size(), so it counts UTF-8 bytes: 127 two-byte letters (254) fit, 128 (256) do
// not.
constexpr std::size_t maxNameBytes = 255;
// The white space and newlines among ASCII characters.
constexpr std::string_view asciiWhitespace = "\t\n\v\f\r ";

// Without the cast, bytes from 0x80 up are negative where char is signed and would pass as ASCII.
bool isAscii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

// Most saved text is plain ASCII, and a load checks every field of every share. For ASCII the
// Unicode answers are known without the Unicode tables: the texts are in canonical form already,
// the white space is asciiWhitespace, the control characters (Cc; no ASCII character is Cf) are
// below 0x20 and 0x7F, and the letters and digits are A-Z, a-z and 0-9.
bool isAsciiText(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return isAscii(c); });
}

bool hasControlCharacters(std::string_view s) {
    if (!isAsciiText(s)) return text::containsControlCharacters(s);
    // Each byte is below 0x80 here, so no negative char can fall under 0x20 and count as a control
    // character.
    return std::any_of(s.begin(), s.end(), [](char c) { return c < 0x20 || c == 0x7F; });
}

// clang-format off
constexpr std::string_view invalidFinderName = "Volume name must be 1–255 UTF-8 bytes without path separators, a colon, or control characters.";
constexpr std::string_view unusableDefaultFolderName = "This Drivlet name cannot be used as a default mount folder. Change the name or choose Custom location.";
// clang-format on

[[noreturn]] void fail(std::string text) {
    throw PondrixError::message(std::move(text));
}

// Canonical equality; byte-equal texts and ASCII texts skip the normalisation.
bool sameText(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Both texts must be ASCII for this shortcut: a non-ASCII text can be canonically equal to an
    // ASCII one, as the Kelvin sign U+212A is to K.
    if (isAsciiText(a) && isAsciiText(b)) return false;
    return text::canonicallyEqual(a, b);
}

// The characters tested here are ASCII, whose bytes never occur inside a multi-byte UTF-8
// sequence, so a byte search is a scalar search.
bool containsAny(std::string_view s, std::string_view characters) {
    return s.find_first_of(characters) != std::string_view::npos;
}

bool isDotOrDotDot(std::string_view s) {
    return s == "." || s == "..";
}

bool isAsciiWhitespace(char c) {
    return asciiWhitespace.find(c) != std::string_view::npos;
}

// An empty text counts as trimmed, so callers that need a value must test for emptiness
// themselves.
bool equalsItsTrimmedForm(std::string_view s) {
    if (!isAsciiText(s)) return text::trimmed(s) == s;
    return s.empty() || (!isAsciiWhitespace(s.front()) && !isAsciiWhitespace(s.back()));
}

bool isBlank(std::string_view s) {
    if (!isAsciiText(s)) return text::trimmed(s).empty();
    // all_of is true for an empty range, so an empty text is blank too.
    return std::all_of(s.begin(), s.end(), isAsciiWhitespace);
}

bool isHostCharacter(char32_t c) {
    if (c == U'-' || c == U'.' || c == U'_') return true;
    // Letters, marks and digits of any script.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) !=
           0;
}

// Narrower than isHostCharacter, which admits numbers of any kind: the Roman numeral U+2167 is a
// host character but no decimal digit, so a server holding it is not treated as numeric.
bool isDecimalDigitOrDot(char32_t c) {
    return c == U'.' || u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

void validateServer(const std::string& server) {
    const bool ascii = isAsciiText(server);
    // Stays empty for ASCII, which turns the loop over scalars below into a no-op.
    const std::u32string scalars = ascii ? std::u32string() : text::toUtf32(server);
    // Refuses URL parts and credentials: nas/media fails on the slash, user@nas on the @ and
    // fe80::1%en0 on the percent sign. Colons are left to the address check below. Passing this
    // test also proves the server non-empty, which the front() and back() calls further down rely
    // on.
    bool clean = !server.empty() && equalsItsTrimmedForm(server) && !hasControlCharacters(server) &&
                 !containsAny(server, "/\\@?#%");
    if (ascii) {
        // The ends are already trimmed, and tabs and line breaks are control characters, so what
        // this adds is the inner space, as in "my nas".
        clean = clean && std::none_of(server.begin(), server.end(), isAsciiWhitespace);
    }
    for (char32_t c : scalars) {
        if (!clean) break;
        if (text::isWhitespaceOrNewline(c)) clean = false;
    }
    if (!clean)
        fail("Server must be a host name or IP address without a URL, port or credentials.");

    // Brackets are accepted around an IPv6 address only: [::1] is checked as ::1, while [nas] has
    // no colon inside and fails the host character test.
    const bool bracketed = server.size() >= 2 && server.front() == '[' && server.back() == ']';
    const std::string inner = bracketed ? server.substr(1, server.size() - 2) : server;
    // A colon commits the text to being an IPv6 address, so nas:445 is refused here.
    if (inner.find(':') != std::string::npos) {
        in6_addr address{};
        // Control characters, NUL among them, were refused above, so c_str() hands over the whole
        // text.
        if (inet_pton(AF_INET6, inner.c_str(), &address) != 1) {
            fail("Server contains an invalid IPv6 address or port.");
        }
        return;
    }

    bool hostCharacters =
        !containsAny(server, "[]") && server.front() != '.' && server.back() != '.';
    bool numeric = true;
    if (ascii) {
        hostCharacters =
            hostCharacters && std::all_of(server.begin(), server.end(), [](char c) {
                return ascii::isAlpha(c) || ascii::isDigit(c) || c == '-' || c == '.' || c == '_';
            });
        if (!hostCharacters) fail("Server contains invalid host characters.");
        numeric = std::all_of(server.begin(), server.end(),
                              [](char c) { return ascii::isDigit(c) || c == '.'; });
    } else {
        for (char32_t c : scalars) {
            if (!hostCharacters) break;
            if (!isHostCharacter(c)) hostCharacters = false;
        }
        if (!hostCharacters) fail("Server contains invalid host characters.");
        for (char32_t c : scalars) {
            if (!isDecimalDigitOrDot(c)) {
                numeric = false;
                break;
            }
        }
    }
    if (numeric) {
        in_addr address{};
        if (inet_pton(AF_INET, server.c_str(), &address) != 1) {
            fail("Server contains an invalid IPv4 address.");
        }
    }
}

// The name check of a share against the saved shares, then the mount-folder check, each
// over the whole list; every other share's keys are computed once.
std::pair<std::string, std::string> validateAgainst(const Share& share,
                                                    std::span<const Share> savedShares,
                                                    ShareKeys& savedKeys,
                                                    bool deferDefaultFolderName) {
    // The flag is inverted here: deferring means that the display name is not yet tested as a
    // folder name.
    validateShareFields(share, !deferDefaultFolderName);

    std::string nameKey = normalized(share.name);
    for (std::size_t i = 0; i < savedShares.size(); ++i) {
        const Share& other = savedShares[i];
        // An edited share keeps its id, so its saved version is no duplicate; testing the id first
        // also avoids computing that version's key.
        if (other.id != share.id && savedKeys.name(i, other) == nameKey) {
            fail("A share with this name already exists.");
        }
    }
    // Starts only after the whole name pass: a share whose path clashes with entry 0 and whose
    // name clashes with entry 5 gets the name message.
    std::string pathKey = normalized(requestedPath(share));
    for (std::size_t i = 0; i < savedShares.size(); ++i) {
        const Share& other = savedShares[i];
        if (other.id != share.id && savedKeys.path(i, other) == pathKey) {
            fail("A share with this mount folder already exists.");
        }
    }
    // With these a caller can update its ShareKeys through replace without folding the texts
    // again.
    return {std::move(nameKey), std::move(pathKey)};
}

}  // namespace

std::string normalized(std::string_view text) {
    // Most names are plain ASCII, and validation keys every share of a library. For ASCII the
    // key needs no Unicode tables: composition and width folding leave it unchanged and case
    // folding only lowers A-Z, so trimming and lowering give text::nameKey's result.
    if (std::all_of(text.begin(), text.end(), [](char c) { return isAscii(c); })) {
        // For "  Media " the first kept position is 2 and the last is 6, so 6 - 2 + 1 = 5
        // characters remain and the key is "media".
        const auto first = text.find_first_not_of(asciiWhitespace);
        if (first == std::string_view::npos) return {};
        std::string key(text.substr(first, text.find_last_not_of(asciiWhitespace) - first + 1));
        for (char& c : key) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return key;
    }
    return text::nameKey(text);
}

std::string requestedPath(const Share& share) {
    if (share.mountAtPath) return *share.mountAtPath;
    // With the name Films and the SMB share media, the mount folder media gives /Volumes/Films,
    // while the mount folder Movies gives /Volumes/Movies.
    const std::string& folder =
        sameText(share.mountFolderName, share.shareName) ? share.name : share.mountFolderName;
    std::string path;
    path.reserve(volumesPrefix.size() + folder.size());
    path.append(volumesPrefix).append(folder);
    return path;
}

// A custom path and a default one can conflict: Mount At /Volumes/films and a default-named share
// Films both have the key /volumes/films.
bool mountFoldersConflict(const Share& a, const Share& b) {
    return normalized(requestedPath(a)) == normalized(requestedPath(b));
}

bool canUseDefaultFolderName(std::string_view name) {
    return !name.empty() && equalsItsTrimmedForm(name) && name.size() <= maxNameBytes &&
           !isDotOrDotDot(name) && !containsAny(name, "/\\:") && !hasControlCharacters(name);
}

void validateMountAtPath(std::string_view path) {
    // Whichever fault is found, the user reads the same sentence; MountDestinations applies the
    // same test again before mounting.
    if (MountDestinations::mountAtPathFault(path))
        fail("Mount At must be a canonical absolute folder path.");
}

void requireField(std::string_view value, std::string_view label) {
    // White space around a value passes here; fields that must be trimmed are tested for that
    // separately.
    if (isBlank(value) || hasControlCharacters(value)) {
        fail(std::string(label) + " is required and cannot contain control characters.");
    }
}

// Blank and control character tests run first, so the later ones can assume a value is present.
// The server comes last, so its faults show only once every other field is in order.
void validateShareFields(const Share& share, bool checkDefaultFolderName) {
    requireField(share.name, "Share name");
    requireField(share.shareName, "SMB share name");
    requireField(share.username, "Username");
    requireField(share.mountFolderName, "Mount folder");
    if (share.mountAtPath) validateMountAtPath(*share.mountAtPath);
    // A Finder name obeys exactly the rules of a folder name under /Volumes.
    if (share.finderName && !canUseDefaultFolderName(*share.finderName)) {
        fail(std::string(invalidFinderName));
    }
    // Only a default-named share without a custom path takes its folder from the display name. The
    // name "Films: new" is refused for it because of the colon, but is accepted once Mount At is
    // set.
    if (checkDefaultFolderName && !share.mountAtPath &&
        sameText(share.shareName, share.mountFolderName) && !canUseDefaultFolderName(share.name)) {
        fail(std::string(unusableDefaultFolderName));
    }
    // Applies even when Mount At is set and the folder name does not shape the path.
    if (!equalsItsTrimmedForm(share.mountFolderName) || isDotOrDotDot(share.mountFolderName) ||
        containsAny(share.mountFolderName, "/\\:")) {
        fail("Mount folder must be a single safe folder name.");
    }
    if (isDotOrDotDot(share.shareName) || containsAny(share.shareName, "/\\")) {
        fail("SMB share name must be one path component.");
    }
    if (containsAny(share.username, ":/")) fail("Username contains a URL delimiter.");
    validateServer(share.server);
}

// A key is computed once and then kept, so after a share changes its entry must be renewed with
// replace. The returned reference points into the vector: use it before a call that grows the
// cache or replaces this entry.
const std::string& ShareKeys::name(std::size_t index, const Share& share) {
    if (index >= names_.size()) names_.resize(index + 1);
    if (!names_[index]) names_[index] = normalized(share.name);
    return *names_[index];
}

const std::string& ShareKeys::path(std::size_t index, const Share& share) {
    if (index >= paths_.size()) paths_.resize(index + 1);
    if (!paths_[index]) paths_[index] = normalized(requestedPath(share));
    return *paths_[index];
}

// Both lists may have different lengths, as name and path grow them separately. With three entries
// in each, index 3 appends a fourth.
void ShareKeys::replace(std::size_t index, std::string nameKey, std::string pathKey) {
    if (index >= names_.size()) names_.resize(index + 1);
    if (index >= paths_.size()) paths_.resize(index + 1);
    names_[index] = std::move(nameKey);
    paths_[index] = std::move(pathKey);
}

void validate(const Share& share, const LibraryDocument& library, bool deferDefaultFolderName) {
    validate(share, std::span<const Share>(library.shares), deferDefaultFolderName);
}

void validate(const Share& share, std::span<const Share> savedShares, bool deferDefaultFolderName) {
    // A cache for this one call; the name pass and the path pass each fill their own half.
    ShareKeys keys(savedShares.size());
    validateAgainst(share, savedShares, keys, deferDefaultFolderName);
}

std::pair<std::string, std::string> validate(const Share& share, std::span<const Share> savedShares,
                                             ShareKeys& savedKeys, bool deferDefaultFolderName) {
    return validateAgainst(share, savedShares, savedKeys, deferDefaultFolderName);
}

void validate(const LibraryDocument& document) {
    ShareKeys keys(document.shares.size());
    validate(document, keys);
}

// The keys must belong to this document's shares, position by position; a stale entry would hide a
// duplicate or report a false one.
void validate(const LibraryDocument& document, ShareKeys& keys) {
    if (document.version != LibraryDocument::currentVersion) {
        fail("Unsupported library version " + std::to_string(document.version) + ".");
    }

    std::unordered_set<Uuid> shareIDs;
    std::unordered_set<std::string> shareNames;
    std::unordered_set<std::string> destinations;
    shareIDs.reserve(document.shares.size());
    shareNames.reserve(document.shares.size());
    destinations.reserve(document.shares.size());
    for (std::size_t i = 0; i < document.shares.size(); ++i) {
        const Share& share = document.shares[i];
        // The default folder name rule cannot be deferred for a whole library.
        validateShareFields(share, true);
        if (!shareIDs.insert(share.id).second) fail("Duplicate share ID.");
        if (!shareNames.insert(keys.name(i, share)).second) fail("Duplicate share name.");
        if (!destinations.insert(keys.path(i, share)).second) {
            fail("Duplicate mount destination.");
        }
    }

    // The groups come after all shares, since the membership test needs the complete set of share
    // ids. Group names have a set of their own, so a group may bear the name of a share.
    std::unordered_set<Uuid> groupIDs;
    std::unordered_set<std::string> groupNames;
    std::unordered_set<Uuid> members;
    groupIDs.reserve(document.groups.size());
    groupNames.reserve(document.groups.size());
    for (const ShareGroup& group : document.groups) {
        requireField(group.name, "Group name");
        if (!groupIDs.insert(group.id).second) fail("Duplicate group ID.");
        if (!groupNames.insert(normalized(group.name)).second) fail("Duplicate group name.");
        // Emptied for each group, so a share may belong to several groups but appear only once in
        // each.
        members.clear();
        for (const Uuid& member : group.memberIDs) {
            if (!shareIDs.contains(member)) fail("A group references a missing share.");
            if (!members.insert(member).second) fail("A group lists a share twice.");
        }
    }
}

}  // namespace drivlet::LibraryValidation
