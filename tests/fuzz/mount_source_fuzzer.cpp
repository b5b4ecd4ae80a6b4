// Mount sources and the redaction of tool output. The redaction's address scan must give what
// the documented pattern gives; the pattern itself is too slow for long inputs, so only short
// ones are compared with it.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "base/error.hpp"
#include "base/secret_string.hpp"
#include "base/text.hpp"
#include "fuzz/fuzz_input.hpp"
#include "library/mount_identity.hpp"

using namespace drivlet;

namespace {

// Gives the reference answer for the address scan. For example, "//alice:pw@nas/Media" becomes
// "//alice:[redacted]@nas/Media": the prefix and the user are captured and put back, and what
// stands between the colon and the "@" is replaced. Malformed UTF-8 turns into replacement
// characters on the way into ICU, and the ends are trimmed, so the scan has to do both to match.
std::string redactedByPattern(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString(u"(smb://|//)([^\\s/@:]+):[^\\s@]*@"), 0, status);
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The matcher refers to this string rather than copying it, so it must stay alive and
    // unchanged until the replacement is done.
    matcher.reset(input);
    const icu::UnicodeString replaced = matcher.replaceAll(u"$1$2:[redacted]@", status);
    // ICU calls do nothing once the status holds a failure, so this one check covers compiling the
    // pattern as well as running it.
    fuzz::require(U_SUCCESS(status), "the reference pattern runs");
    std::string out;
    replaced.toUTF8String(out);
    return text::trimmed(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first NUL parts the tool output from the password, so the output itself never holds a
    // NUL.
    const auto parts = fuzz::fields(fuzz::text(data, size), 2);
    const std::string_view output = parts[0];

    const MountTableEntry entry{"/Volumes/Fuzz", std::string(output), "smbfs", "1:2"};
    if (const auto record = MountIdentity::parseMountRecord(entry)) {
        fuzz::require(!record->server.empty() && !record->shareName.empty(),
                      "a mount record names a server and a share");
    }
    // The results are dropped: these calls are run only for crashes and escaping exceptions.
    MountIdentity::decodeOctalEscapes(output);
    MountIdentity::percentDecoded(output);

    const std::string redacted = MountIdentity::redactCredentials(output);
    // The limit bounds the backtracking and keeps the length well within the 32-bit size the
    // reference casts to.
    if (output.size() <= 512)
        fuzz::require(redacted == redactedByPattern(output), "the scan matches the pattern");
    fuzz::require(text::isValidUtf8(redacted), "redaction gives UTF-8");

    std::optional<SecretString> password;
    // An input without a second field leaves the password unset, so both forms of the call are
    // reached.
    if (!parts[1].empty()) password = SecretString(std::string(parts[1]));
    const std::string limited = MountIdentity::redactCredentials(output, password, 40);
    fuzz::require(text::isValidUtf8(limited), "redaction with a password gives UTF-8");
    return 0;
}
