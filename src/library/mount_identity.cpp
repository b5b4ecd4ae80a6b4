#include "library/mount_identity.hpp"

#include <strings.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <vector>

#include "base/ascii.hpp"
#include "base/text.hpp"
#include "library/library_validation.hpp"
#include "library/pondrix_error.hpp"

namespace drivlet {
namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// The high four bits pick the first digit and the low four the second, so byte 0x2F becomes "%2F".
void appendEscape(std::string& out, unsigned char byte) {
    out.push_back('%');
    out.push_back(hexDigits[byte >> 4]);
    out.push_back(hexDigits[byte & 0x0F]);
}

bool isASCIIAlphanumeric(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Percent-encodes every byte outside the ASCII characters that `allowed` accepts.
template <typename Allowed>
std::string percentEncoded(std::string_view text, Allowed allowed) {
    std::string out;
    out.reserve(text.size());
    // Reading as unsigned char keeps bytes from 0x80 up from turning negative; they fail the range
    // test and are escaped one by one, so "é" becomes "%C3%A9".
    for (const unsigned char c : text) {
        if (c < 0x80 && allowed(c))
            out.push_back(static_cast<char>(c));
        else
            appendEscape(out, c);
    }
    return out;
}

bool isUnreserved(unsigned char c) {
    return isASCIIAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// What a URL path may hold unescaped (a path segment plus "/").
bool isPathAllowed(unsigned char c) {
    // "%", "?", "#" and the space are absent, so a share named "100%" is written "100%25" and
    // decodes back to the same name.
    static constexpr std::string_view extra = "!$&'()*+,-./:=@_~";
    return isASCIIAlphanumeric(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
}

// What a URL host may hold unescaped.
bool isHostAllowed(unsigned char c) {
    static constexpr std::string_view extra = "!$&'()*+,-.:;=[]_~";
    return isASCIIAlphanumeric(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
}

// The host part of an address, or absent when no URL can carry it. A bracketed host must be an
// IPv6 literal, optionally with a zone ("%" then unreserved characters, written as "%25").
std::optional<std::string> urlHost(std::string_view host) {
    const bool hasBracket = host.find_first_of("[]") != std::string_view::npos;
    // Without brackets the host is a plain name, and anything outside the host set, "%" included,
    // is escaped instead of refused.
    if (!hasBracket) return percentEncoded(host, isHostAllowed);
    // Three characters is the least that leaves something between the brackets, so "[]" yields no
    // host.
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return std::nullopt;
    const auto inner = host.substr(1, host.size() - 2);
    const auto percent = inner.find('%');
    // With no "%" the position is npos and substr returns the whole inner text as the address.
    const auto address = inner.substr(0, percent);
    if (address.empty()) return std::nullopt;
    for (const char c : address) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                        (c >= 'A' && c <= 'F') || c == ':' || c == '.';
        if (!ok) return std::nullopt;
    }
    std::string out = "[" + std::string(address);
    if (percent != std::string_view::npos) {
        const auto zone = inner.substr(percent + 1);
        if (zone.empty()) return std::nullopt;
        for (const unsigned char c : zone)
            if (c >= 0x80 || !isUnreserved(c)) return std::nullopt;
        // A raw "%" would start an escape in a URL, so "[fe80::1%en0]" is written
        // "[fe80::1%25en0]".
        out += "%25" + std::string(zone);
    }
    return out + "]";
}

using ascii::hexValue;

// Builds the result in one pass: replacing in place would move the tail once per hit.
void replaceAll(std::string& text, std::string_view needle, std::string_view replacement) {
    // An empty needle is found at every position and would never move `from` forward, so the loop
    // below would not end.
    if (needle.empty()) return;
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, from)) {
        out.append(text, from, at - from);
        out.append(replacement);
        from = at + needle.size();
    }
    // The needle is not empty, so `from` is still 0 only when there was no hit; the text then
    // stays as it was.
    if (from == 0) return;
    out.append(text, from, std::string::npos);
    // The old buffer still holds what was replaced, so it is wiped before the move lets go of it.
    wipeString(text);
    text = std::move(out);
}

// Replaces every occurrence of `needle`, compared scalar by scalar under simple case folding.
std::string replacingIgnoringCase(std::string_view text, std::string_view needle,
                                  std::string_view replacement) {
    auto haystack = text::toUtf32(text);
    auto pattern = text::toUtf32(needle);
    // Simple folding maps one scalar to one scalar, so a match is as long as the pattern and the
    // scan can step over it by the pattern's size.
    const auto fold = [](char32_t c) {
        return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
    };
    std::u32string out;
    std::size_t i = 0;
    while (i < haystack.size()) {
        // Subtracting from the size cannot wrap because i is below it; an empty pattern never
        // matches and the text is copied through.
        bool found = !pattern.empty() && haystack.size() - i >= pattern.size();
        for (std::size_t k = 0; found && k < pattern.size(); ++k)
            found = fold(haystack[i + k]) == fold(pattern[k]);
        if (found) {
            out += text::toUtf32(replacement);
            i += pattern.size();
        } else {
            out.push_back(haystack[i++]);
        }
    }
    auto result = text::fromUtf32(out);
    // These buffers hold the password or text that may contain it; explicit_bzero is used because
    // a plain memset before release may be optimised away.
    explicit_bzero(pattern.data(), pattern.size() * sizeof(char32_t));
    explicit_bzero(haystack.data(), haystack.size() * sizeof(char32_t));
    explicit_bzero(out.data(), out.size() * sizeof(char32_t));
    return result;
}

// The password as it appears inside an address: every scalar that is not a Unicode letter,
// mark or digit becomes "%XX" per UTF-8 byte.
std::string percentEncodedPassword(std::string_view password) {
    std::string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(password.data());
    const auto length = static_cast<std::int32_t>(password.size());
    std::int32_t offset = 0;
    while (offset < length) {
        const auto start = offset;
        UChar32 c = 0;
        // Advances offset past one scalar and makes c negative for an ill-formed sequence, whose
        // bytes are then escaped. For "pä#1" the letters and the digit stay and the result is
        // "pä%231".
        U8_NEXT(bytes, offset, length, c);
        const auto category = U_GET_GC_MASK(c);
        const bool keep = c >= 0 && (category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
        for (auto k = start; k < offset; ++k) {
            if (keep)
                out.push_back(static_cast<char>(bytes[k]));
            else
                appendEscape(out, bytes[k]);
        }
    }
    return out;
}

// Replaces what the pattern "(smb://|//)([^\\s/@:]+):[^\\s@]*@" (ICU syntax, "\\s" being
// White_Space) matches with "$1$2:[redacted]@", scanning left to right as a regex search would.
// Neither run can backtrack into the other, so each attempt only needs where its two runs end;
// computing those once from the right keeps the whole pass linear where the pattern engine
// rescans the tail for every "//" of a long unbroken run.
std::string redactAddressPasswords(const std::string& text) {
    icu::UnicodeString decoded = icu::UnicodeString::fromUTF8(text);
    std::u32string chars(static_cast<std::size_t>(decoded.countChar32()), U'\0');
    UErrorCode status = U_ZERO_ERROR;
    // The buffer has room for exactly the scalars and no terminator, which ICU reports as a
    // warning, not as an error.
    decoded.toUTF32(reinterpret_cast<UChar32*>(chars.data()), static_cast<int32_t>(chars.size()),
                    status);
    decoded.remove();
    const std::size_t n = chars.size();
    const auto isSpace = [](char32_t c) {
        return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
    };
    // nameEnd[i]: the first index at or after i that ends "[^\\s/@:]+"; secretEnd[i]: the first
    // that ends "[^\\s@]*".
    std::vector<std::size_t> nameEnd(n + 1, n);
    std::vector<std::size_t> secretEnd(n + 1, n);
    // Going from the right, each slot either ends its run here or takes over the answer of its
    // right neighbour. The extra slot n means "ran to the end of the text", and keeps a lookup
    // just past the last character in range.
    for (std::size_t i = n; i-- > 0;) {
        const char32_t c = chars[i];
        const bool space = isSpace(c);
        nameEnd[i] = space || c == U'/' || c == U'@' || c == U':' ? i : nameEnd[i + 1];
        secretEnd[i] = space || c == U'@' ? i : secretEnd[i + 1];
    }
    const auto startsWith = [&](std::size_t at, std::u32string_view prefix) {
        return std::u32string_view(chars).substr(at, prefix.size()) == prefix;
    };

    std::u32string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        std::size_t prefix = 0;
        if (startsWith(i, U"smb://"))
            prefix = 6;
        else if (startsWith(i, U"//"))
            prefix = 2;
        // For "//bob:pw@nas" the name starts at 2, nameEnd gives the colon at 5 and secretEnd the
        // "@" at 8. "//bob" is copied, ":[redacted]@" follows, and the scan goes on at 9.
        if (prefix != 0) {
            const std::size_t name = i + prefix;
            const std::size_t colon = nameEnd[name];
            // The user name must have at least one character and end at a colon; a name ended by
            // "/", "@", white space or the end of the text carries no password.
            if (colon > name && colon < n && chars[colon] == U':') {
                // Only white space or "@" ends the password, so one that contains "/" or ":" is
                // still covered whole. An empty one, as in "//bob:@", is replaced too.
                const std::size_t at = secretEnd[colon + 1];
                if (at < n && chars[at] == U'@') {
                    out.append(chars, i, colon - i);
                    out += U":[redacted]@";
                    i = at + 1;
                    continue;
                }
            }
        }
        // One character is copied and the search tries again from the next, so a prefix that
        // starts later is still found.
        out.push_back(chars[i++]);
    }
    auto result = text::fromUtf32(out);
    explicit_bzero(chars.data(), chars.size() * sizeof(char32_t));
    explicit_bzero(out.data(), out.size() * sizeof(char32_t));
    return result;
}

}  // namespace

// "[FE80::1]" gives "fe80::1" and "NAS.local." gives "nas.local". The result can be empty, for "."
// or "[]", which callers have to expect.
std::string MountIdentity::normalizedHost(std::string_view host) {
    auto out = text::lowercased(host);
    if (out.size() >= 2 && out.front() == '[' && out.back() == ']')
        out = out.substr(1, out.size() - 2);
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

// Makes both ways of writing a domain account equal: "WORK\bob" and "work;Bob" both become
// "work;bob".
std::string MountIdentity::foldedAccount(std::string_view username) {
    std::string out(username);
    for (auto& c : out)
        if (c == '\\') c = ';';
    return text::lowercased(out);
}

std::string MountIdentity::decodedUTF8(std::string_view bytes) {
    // Valid text is returned byte for byte; only invalid input takes the round trip through UTF-16
    // that puts in the replacement characters.
    if (text::isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
        .toUTF8String(out);
    return out;
}

std::string MountIdentity::decodeOctalEscapes(std::string_view text) {
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // The first digit stops at 3 because "\377" is 255, the largest byte. "\040" gives 0 * 64
        // + 4 * 8 + 0 = 32, a space; a backslash that starts no full escape is copied as it is.
        if (text[i] == '\\' && text.size() - i >= 4 && text[i + 1] >= '0' && text[i + 1] <= '3' &&
            isOctal(text[i + 2]) && isOctal(text[i + 3])) {
            bytes.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                              (text[i + 3] - '0')));
            i += 4;
        } else {
            bytes.push_back(text[i++]);
        }
    }
    // Decoding waits until all bytes are collected, since one character may span several escapes:
    // "\303\251" is a single "é".
    return decodedUTF8(bytes);
}

std::optional<std::string> MountIdentity::percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs the "%" and two more characters, so text ending in "%4" is malformed.
        if (text.size() - i < 3) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own step passes the third character.
        i += 2;
    }
    // Checked on the whole result, because the bytes of one character may come from separate
    // escapes.
    if (!text::isValidUtf8(out)) return std::nullopt;
    return out;
}

std::optional<MountRecord> MountIdentity::parseMountRecord(const MountTableEntry& entry) {
    if (entry.source.rfind("//", 0) != 0) return std::nullopt;
    // Octal escapes are undone before the split, percent escapes after it, so a "%2F" or "%40"
    // inside a name cannot be taken for a separator. "//bob@NAS/My%20Files" gives server "nas",
    // user "bob" and share "My Files".
    const auto rest = decodeOctalEscapes(std::string_view(entry.source).substr(2));
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string host = rest.substr(0, slash);
    const std::string shareText = rest.substr(slash + 1);

    std::optional<std::string> username;
    // The last "@" separates account from host, so "bob@corp@nas" keeps "bob@corp" as the account.
    if (const auto at = host.rfind('@'); at != std::string::npos) {
        const auto account = host.substr(0, at);
        // Anything after the first ":" would be a password and never reaches the record; without a
        // colon the whole account is kept.
        const auto user = account.substr(0, account.find(':'));
        // A name that does not decode is kept as written, so an odd row can still be compared
        // instead of being dropped; the share name below is treated alike.
        username = percentDecoded(user).value_or(user);
        host = host.substr(at + 1);
    }
    // A host of "." or "[]" normalises to nothing: such a row names no server.
    auto server = normalizedHost(host);
    if (server.empty() || shareText.empty()) return std::nullopt;

    MountRecord record;
    record.server = std::move(server);
    record.shareName = percentDecoded(shareText).value_or(shareText);
    record.username = std::move(username);
    record.path = entry.path;
    record.identifier = entry.identifier;
    return record;
}

std::vector<MountRecord> MountIdentity::smbMounts(const std::vector<MountTableEntry>& entries) {
    std::vector<MountRecord> records;
    for (const auto& entry : entries) {
        if (entry.type != "smbfs" || entry.otherAccount) continue;
        if (auto record = parseMountRecord(entry)) records.push_back(std::move(*record));
    }
    return records;
}

bool MountIdentity::matches(const MountRecord& record, const Share& share) {
    if (!text::canonicallyEqual(normalizedHost(record.server), normalizedHost(share.server)))
        return false;
    if (!text::equalsIgnoringCase(record.shareName, share.shareName)) return false;
    // A mount that names no account is accepted for any share account; matchesAtExpectedPath is
    // stricter and refuses it.
    if (!record.username || record.username->empty()) return true;
    return text::canonicallyEqual(foldedAccount(*record.username), foldedAccount(share.username));
}

bool MountIdentity::matchesAtExpectedPath(const MountRecord& record, const Share& share) {
    if (!matches(record, share)) return false;
    if (!record.username || record.username->empty()) return false;
    if (!text::canonicallyEqual(foldedAccount(*record.username), foldedAccount(share.username)))
        return false;
    return text::canonicallyEqual(record.path, LibraryValidation::requestedPath(share));
}

std::string MountIdentity::smbURL(const Share& share, bool includeUser) {
    static const std::string unusable =
        "Enter a hostname or IP address and a single SMB share name.";
    if (share.server.empty() || share.shareName.empty()) throw PondrixError::message(unusable);
    // Each of these characters would end the host or shift it into another part of the address: in
    // "a@b" the "a" would be read as the user.
    for (const char32_t c : text::toUtf32(share.server)) {
        if (text::isWhitespaceOrNewline(c) || c == U'/' || c == U'\\' || c == U'@' || c == U'?' ||
            c == U'#')
            throw PondrixError::message(unusable);
    }
    if (share.shareName.find_first_of("/\\") != std::string::npos ||
        text::containsControlCharacters(share.server) ||
        text::containsControlCharacters(share.shareName) ||
        text::containsControlCharacters(share.username))
        throw PondrixError::message(unusable);

    std::string host = share.server;
    // A bare IPv6 address needs brackets in a URL, so "fe80::1" becomes "[fe80::1]". "nas:445" is
    // bracketed as well, and urlHost then refuses it for its letters. front() is valid because an
    // empty server was rejected above.
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    const auto encodedHost = urlHost(host);
    if (!encodedHost) throw PondrixError::message("The server address is invalid.");

    std::string url = "smb://";
    // The strictest set is used here, since a raw "@" or ":" in the name would split the address
    // elsewhere: "WORK\bob" becomes "WORK%5Cbob".
    if (includeUser) url += percentEncoded(share.username, isUnreserved) + "@";
    url += *encodedHost;
    url += "/" + percentEncoded(share.shareName, isPathAllowed);
    return url;
}

bool MountIdentity::looksLikeAuthenticationFailure(std::string_view output) {
    // Signs are searched for in lower-cased output, so an entry with a capital letter would never
    // match.
    static constexpr std::array<std::string_view, 6> signs = {"authentication",    "auth error",
                                                              "logon_failure",     "login failed",
                                                              "permission denied", "access denied"};
    const auto lowered = text::lowercased(output);
    for (const auto sign : signs)
        if (lowered.find(sign) != std::string::npos) return true;
    return false;
}

std::string MountIdentity::redactCredentials(std::string_view input,
                                             const std::optional<SecretString>& password,
                                             std::optional<std::size_t> limit) {
    std::string out(input);
    if (password && !password->empty()) {
        // The literal form goes first. The encoded form follows, compared without case because
        // "%2f" and "%2F" are the same byte; for a password of plain letters and digits this also
        // catches copies in another letter case.
        replaceAll(out, password->reveal(), "[redacted]");
        auto encoded = percentEncodedPassword(password->reveal());
        auto replaced = replacingIgnoringCase(out, encoded, "[redacted]");
        wipeString(encoded);
        wipeString(out);
        out = std::move(replaced);
    }
    // Runs even without a known password, so one that stands inside an address is still replaced.
    auto redacted = redactAddressPasswords(out);
    wipeString(out);
    if (limit) {
        // The cut comes after every replacement: cutting first could leave the head of a password
        // that no longer matches. Trimming follows, so the result may be shorter than the limit.
        auto prefix = text::graphemePrefix(redacted, *limit);
        wipeString(redacted);
        redacted = std::move(prefix);
    }
    auto trimmed = text::trimmed(redacted);
    wipeString(redacted);
    return trimmed;
}

}  // namespace drivlet
