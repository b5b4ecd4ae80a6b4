/*
 * Decides whether a mount may go ahead, whether a finished one is the right one, and how a failure
 * reads. Before mounting, readyDestination asks existingMount, which looks for an occupant at the
 * expected path and then for the share at other places; only a free path leads on to the folder
 * check. Afterwards verifyFinderName compares the volume's name. Failures travel as exception
 * pointers through functions that return either the same pointer or a new error with clearer
 * words. Nothing is remembered between calls: the mount table is read anew whenever it is needed.
 */
#include "mount/smb_mount_policy.hpp"

#include <set>

#include "base/error.hpp"
#include "base/text.hpp"
#include "library/library_validation.hpp"
#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"
#include "library/redacted_text.hpp"

namespace drivlet {

namespace {

using R = ConnectionEventReason;

// clang-format off
const std::string mountChangedMessage = "The mount changed while checking its volume name. Refresh mount status.";
// Stands in front of the failure's own detail suffix in guestAccessError, so it has to read as
// complete sentences.
const std::string guestRefusedMessage = "The server does not allow guest access. Choose Registered User and enter an account.";
// clang-format on
const std::string accountRestricted =
    "The server restricts this account. Ask the server's owner to allow it.";

// Canonical equality makes "é" as one code point and "e" with a combining accent the same path,
// since the table and the library may spell a folder differently.
bool samePath(std::string_view a, std::string_view b) {
    return text::canonicallyEqual(a, b);
}

// Both sides are normalized, so the order of the arguments does not matter and neither needs
// preparing by the caller.
bool sameHost(std::string_view a, std::string_view b) {
    return text::canonicallyEqual(MountIdentity::normalizedHost(a),
                                  MountIdentity::normalizedHost(b));
}

// A cancellation comes in two forms, a type of its own and a kind of PondrixError, and both count.
// The pointer must not be null, because rethrowing a null one is undefined.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const PondrixError& pondrix) {
        return pondrix.kind() == PondrixError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}

// Whether the share's mount at another place may be what kept a mount with this failure from
// succeeding (none: a failure that names no reason of its own).
bool otherMountMayBeTheCause(std::optional<ConnectionEventReason> reason) {
    if (!reason) return true;
    switch (*reason) {
        case R::busy:
        case R::ambiguousMount:
        case R::configuration:
        case R::unknown:
            return true;
        case R::authentication:
        case R::credentialsUnavailable:
        case R::authorizationRequired:
        case R::keychainLocked:
        case R::networkUnavailable:
        case R::serverUnavailable:
        case R::timedOut:
        case R::cancelled:
        case R::mountStatusUnavailable:
            return false;
    }
    // Reached only by a value outside the listed reasons, which is treated like an unknown one.
    // The switch has no default, so a compiler can point out a newly added reason that was not
    // sorted here.
    return true;
}

// The share's expected mount path.
std::string expectedPath(const Share& share) {
    return LibraryValidation::requestedPath(share);
}

// A table read; with the automatic interaction its failure becomes `unavailable`.
template <class Read>
auto readTable(MountInteraction interaction, const std::string& unavailable, Read read) {
    try {
        return read();
    } catch (...) {
        if (interaction == MountInteraction::automatic) {
            throw MountFailure(R::mountStatusUnavailable, unavailable);
        }
        // Other interactions get the original exception, with its own type and text.
        throw;
    }
}

// clang-format off
std::string takenByAnotherAccount(const std::string& path) {
    return "“" + path + "” is mounted by another account. Mount this share at a custom location, or have that account unmount it first.";
}
// clang-format on

const std::string tableUnreadable = "Unable to read the system mount table. Refresh mount status.";
const std::string foldersUninspectable = "Unable to inspect mount folders. Refresh mount status.";

// The exclusions are the same characters that isLineBreak accepts. Change both together, so that
// no character is a space inside a line and a line's end at once.
bool isHorizontalSpace(char32_t c) {
    return c == U'\t' ||
           (text::isWhitespaceOrNewline(c) && c != U'\n' && c != U'\r' && c != U'\v' &&
            c != U'\f' && c != U'\u0085' && c != U'\u2028' && c != U'\u2029');
}

bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\u0085' ||
           c == U'\u2028' || c == U'\u2029';
}

}  // namespace

// The application's own errors are asked first, for their description; only then does the what()
// text of a standard exception serve, and last a general sentence. The pointer must not be null.
std::string userFacingDescription(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& known) {
        return known.description();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "The operation couldn’t be completed.";
    }
}

// Three outcomes: the share's own record when it is surely mounted at the path, nothing when the
// path is free, and a MountFailure for everything between. The records are the SMB mounts as
// already read; the entries are the raw table, which also shows other kinds of volumes and other
// accounts' mounts.
std::optional<MountRecord> SMBMountPolicy::occupant(const Share& share, const std::string& path,
                                                    const std::vector<MountRecord>& records,
                                                    const std::vector<MountTableEntry>& entries) {
    std::vector<const MountRecord*> atPath;
    for (const MountRecord& record : records) {
        if (samePath(record.path, path)) atPath.push_back(&record);
    }
    std::vector<const MountTableEntry*> entriesAtPath;
    for (const MountTableEntry& entry : entries) {
        if (samePath(entry.path, path)) entriesAtPath.push_back(&entry);
    }
    // Two volumes at one path are refused before any matching, even if one of them is the share's
    // own, because a match would not settle which of them the path leads to.
    if (atPath.size() > 1 || entriesAtPath.size() > 1) {
        throw MountFailure(R::ambiguousMount,
                           "Multiple volumes occupy " + path + ". Refresh mount status.");
    }
    if (atPath.size() == 1) {
        const MountRecord& record = *atPath.front();
        // The two lists come from separate reads, so the record alone is not enough. If it carries
        // identifier 7 and the entry now at the path carries 9, the volume was replaced in
        // between; a record whose entry is gone fails here too. Both end in the ambiguous failure
        // below.
        if (MountIdentity::matchesAtExpectedPath(record, share) && entriesAtPath.size() == 1) {
            const MountTableEntry& entry = *entriesAtPath.front();
            if (entry.type == "smbfs" && entry.identifier == record.identifier) {
                // The entry is parsed and matched by itself as well, so that a reused identifier
                // cannot vouch for a different share.
                const std::optional<MountRecord> parsed = MountIdentity::parseMountRecord(entry);
                if (parsed && MountIdentity::matchesAtExpectedPath(*parsed, share)) return record;
            }
        }
        throw MountFailure(R::ambiguousMount, "A different or unverified volume occupies " + path +
                                                  ". Refresh mount status.");
    }
    // An entry without an SMB record for this path: the folder is taken, and the only question
    // left is which explanation the user gets.
    if (entriesAtPath.size() == 1) {
        // Another account's volume is never this account's, whatever it names: the folder is
        // taken until that account unmounts it.
        if (entriesAtPath.front()->otherAccount)
            throw MountFailure(R::configuration, takenByAnotherAccount(path));
        throw MountFailure(R::ambiguousMount,
                           "A volume already occupies " + path + ". Refresh mount status.");
    }
    return std::nullopt;
}

void SMBMountPolicy::checkNotMountedElsewhere(const Share& share, const std::string& path,
                                              const std::vector<MountRecord>& records) {
    // Only a share in its default place, in a folder named like the share, is held to one mount. A
    // path of its own or a different folder name skips the check.
    if (share.mountAtPath || !text::canonicallyEqual(share.mountFolderName, share.shareName)) {
        return;
    }
    // The set drops repeats and gives the message a steady order. Paths go in as NFC, so two
    // spellings of one path are listed once.
    std::set<std::string> paths;
    for (const MountRecord& record : records) {
        // The account is not compared, so a mount of the share under any user name counts, unlike
        // in notMountedError.
        if (!samePath(record.path, path) && sameHost(record.server, share.server) &&
            text::equalsIgnoringCase(record.shareName, share.shareName)) {
            paths.insert(text::nfc(record.path));
        }
    }
    if (paths.empty()) return;
    std::string joined;
    for (const std::string& other : paths) {
        if (!joined.empty()) joined += ", ";
        joined += other;
    }
    throw MountFailure(R::configuration, "This share is already mounted at " + joined +
                                             ". Unmount it manually before mounting it at " + path +
                                             ".");
}

// Returns the share's mount at its expected path, or nothing when mounting may go ahead; other
// findings throw. Each read has its own message for the automatic interaction, so the failure
// tells which one went wrong.
std::optional<MountRecord> SMBMountPolicy::existingMount(const Share& share,
                                                         MountInteraction interaction,
                                                         MountTableReading& table) {
    const std::vector<MountRecord> records =
        readTable(interaction, tableUnreadable, [&] { return table.smbMounts(); });
    const std::string path = expectedPath(share);
    const std::vector<MountTableEntry> entries =
        readTable(interaction, foldersUninspectable, [&] { return table.entries(); });
    // The expected path is settled first: a share already mounted there is returned even if it is
    // mounted at a second place too.
    if (std::optional<MountRecord> record = occupant(share, path, records, entries)) return record;
    checkNotMountedElsewhere(share, path, records);
    return std::nullopt;
}

void SMBMountPolicy::verifyFinderName(const MountRecord& record, const Share& share,
                                      MountTableReading& table,
                                      FinderVolumeNameReading& volumeNames) {
    if (!share.finderName) return;
    std::optional<std::string> name;
    try {
        // A reader that throws and one that returns nothing end the same way, as a name that could
        // not be verified.
        name = volumeNames.volumeName(record.path);
    } catch (...) {
        name.reset();
    }
    if (!name) {
        throw MountFailure(R::mountStatusUnavailable,
                           "Could not verify the volume name at " + record.path +
                               ". Refresh mount status before retrying.");
    }
    // Read after the name on purpose: only if the same volume is still at the path does the name
    // just read belong to it. With the order reversed, a remount in between would go unnoticed.
    const std::vector<MountTableEntry> entries = table.entries();
    bool unchanged = false;
    for (const MountTableEntry& entry : entries) {
        if (!samePath(entry.path, record.path) || entry.identifier != record.identifier ||
            entry.type != "smbfs") {
            continue;
        }
        const std::optional<MountRecord> parsed = MountIdentity::parseMountRecord(entry);
        if (parsed && MountIdentity::matchesAtExpectedPath(*parsed, share)) {
            unchanged = true;
            break;
        }
    }
    if (!unchanged) {
        throw MountFailure(R::ambiguousMount, mountChangedMessage);
    }
    // Compared last, so a volume that changed meanwhile is reported as changed and not as wrongly
    // named. The early return above guarantees that the share has a Finder name here.
    if (!text::canonicallyEqual(*name, *share.finderName)) {
        throw MountFailure(R::configuration,
                           "This share is mounted at " + record.path +
                               " with a different volume name. Unmount it manually, then mount "
                               "it again to apply " +
                               *share.finderName + ".");
    }
}

std::optional<MountRecord> SMBMountPolicy::readyDestination(const Share& share,
                                                            const std::string& path,
                                                            MountInteraction interaction,
                                                            MountTableReading& table,
                                                            const MountDestinations& destinations) {
    // A share that is already mounted ends the work before its folder is looked at.
    if (std::optional<MountRecord> record = existingMount(share, interaction, table)) {
        return record;
    }
    // Volumes of every type go into the occupied paths, not only SMB ones, since any of them can
    // cover a mount folder.
    const std::vector<MountTableEntry> entries =
        readTable(interaction, foldersUninspectable, [&] { return table.entries(); });
    OccupiedPaths occupied;
    for (const MountTableEntry& entry : entries) occupied.insert(entry.path);
    // Both checks answer true when the folder does not exist; mountAtPath decides which of the two
    // applies.
    const bool missing = share.mountAtPath ? destinations.checkMountAtFolder(path, occupied)
                                           : destinations.inspectMountFolder(path, occupied);
    if (missing) throw PondrixError::message("The mount folder is missing: " + path + ".");
    return std::nullopt;
}

// Wraps the cause in a sentence naming the expected path and keeps its reason, so callers can
// still tell failures apart by type and reason.
std::exception_ptr SMBMountPolicy::notMountedError(const Share& share, std::exception_ptr cause,
                                                   MountTableReading& table) {
    // A cancellation goes back untouched and before the table is read, so it is never presented as
    // a failed mount.
    if (isCancellation(cause)) return cause;
    const std::string path = expectedPath(share);
    const std::vector<MountRecord> records = table.smbMounts();
    std::string elsewhere;
    for (const MountRecord& record : records) {
        // Only mounts under the same account are listed, compared in folded form; a record without
        // a user name cannot be matched and is skipped.
        if (samePath(record.path, path) || !sameHost(record.server, share.server) ||
            !text::equalsIgnoringCase(record.shareName, share.shareName) || !record.username ||
            !text::canonicallyEqual(MountIdentity::foldedAccount(*record.username),
                                    MountIdentity::foldedAccount(share.username))) {
            continue;
        }
        if (!elsewhere.empty()) elsewhere += ", ";
        elsewhere += record.path;
    }
    // The failure is copied out of the handler because its reason and codes are needed after the
    // message has been put together.
    std::optional<MountFailure> failure;
    try {
        std::rethrow_exception(cause);
    } catch (const MountFailure& caught) {
        failure = caught;
    } catch (...) {
    }
    // With a second mount at /Volumes/docs-1, a busy failure gains "The same share is mounted
    // elsewhere at /Volumes/docs-1."; a timeout does not.
    const std::optional<R> reason = failure ? std::optional<R>(failure->reason()) : std::nullopt;
    // What failed comes first. The share's mounts at other places follow only where they may be
    // what stood in the way: a server out of reach, a refused account or a password that could
    // not be read fails the same with or without them.
    const std::string suffix = elsewhere.empty() || !otherMountMayBeTheCause(reason)
                                   ? ""
                                   : " The same share is mounted elsewhere at " + elsewhere + ".";
    const std::string message =
        "Could not mount this share at " + path + ". " + userFacingDescription(cause) + suffix;
    // A MountFailure keeps its reason and both status codes under the new text; any other error
    // becomes a plain message without a reason.
    if (failure) {
        return std::make_exception_ptr(
            MountFailure(*reason, message, failure->smbStatus(), failure->posixErrno()));
    }
    return std::make_exception_ptr(PondrixError::message(message));
}

// The reason comes from the output alone. The status only fills the message when the tool printed
// nothing.
MountFailure SMBMountPolicy::classifyCommandFailure(std::int32_t status, std::string_view output) {
    // The first matching row wins, and needles must be lowercase because they are sought in
    // lowercased output. "No route to host" gives networkUnavailable; text without a row, such as
    // "Authentication error", stays unknown.
    static const std::vector<std::pair<std::string_view, R>> rows = {
        {"timed out", R::timedOut},
        {"network is unreachable", R::networkUnavailable},
        {"no route to host", R::networkUnavailable},
        {"connection refused", R::serverUnavailable},
        {"host is down", R::serverUnavailable},
        {"could not resolve", R::serverUnavailable},
    };
    const std::string lowered = text::lowercased(output);
    R reason = R::unknown;
    for (const auto& [needle, rowReason] : rows) {
        if (lowered.find(needle) != std::string::npos) {
            reason = rowReason;
            break;
        }
    }
    std::string message = output.empty()
                              ? "The SMB mount command failed (" + std::to_string(status) + ")."
                              : std::string(output);
    return MountFailure(reason, std::move(message));
}

std::optional<std::string> SMBMountPolicy::redactedCommandOutput(
    std::string_view output, const Share& share, const std::optional<SecretString>& password) {
    const std::string finderName = share.finderName.value_or("");
    const std::vector<RedactionPair> replacements = {
        {share.server, "<server>"},         {share.shareName, "<share>"}, {share.name, "<share>"},
        {share.mountFolderName, "<share>"}, {finderName, "<share>"},
    };
    // Credentials go first, while the output is still as the tool wrote it. If the names were
    // replaced first, a password containing the server's name would be broken up and no longer
    // found whole.
    const std::string withoutCredentials = MountIdentity::redactCredentials(output, password);
    const std::string redacted = redactedText(withoutCredentials, share.username, replacements);

    std::u32string joined;
    std::u32string line;
    // Ends one line: trims its outer spaces and appends it after a single space. Blank lines add
    // nothing, so "  mount failed \r\n\n try again" becomes "mount failed try again", and the
    // empty line between "\r" and "\n" leaves no gap. Spaces inside a line stay.
    const auto flush = [&] {
        std::size_t begin = 0;
        std::size_t end = line.size();
        while (begin < end && isHorizontalSpace(line[begin])) ++begin;
        while (end > begin && isHorizontalSpace(line[end - 1])) --end;
        if (end > begin) {
            if (!joined.empty()) joined += U' ';
            joined.append(line, begin, end - begin);
        }
        line.clear();
    };
    // Code points rather than bytes, so that a break such as U+2028, three bytes in UTF-8, is seen
    // as one character.
    for (const char32_t c : text::toUtf32(redacted)) {
        if (isLineBreak(c)) {
            flush();
        } else {
            line += c;
        }
    }
    // The last line often has no line break after it and would be lost without this call.
    flush();
    if (joined.empty()) return std::nullopt;
    // Cut only after redaction, so no name or password is shortened into a piece that the
    // replacements would miss. Counting graphemes keeps the cut from splitting a visible
    // character.
    return text::graphemePrefix(text::fromUtf32(joined), 200);
}

std::exception_ptr SMBMountPolicy::guestAccessError(std::exception_ptr error, const Share& share) {
    if (share.connectAs != ShareConnectAs::guest) return error;
    try {
        std::rethrow_exception(error);
    } catch (const MountFailure& failure) {
        // A failure that says the server restricts the account keeps its own words, which the
        // guest text would hide. It is recognized by that exact sentence, so the constant has to
        // match the wording where such failures are made.
        if (failure.reason() != R::authentication ||
            failure.message().find(accountRestricted) != std::string::npos) {
            return error;
        }
        // Only the leading text changes; the detail suffix, codes and command output of the
        // original are carried over.
        return std::make_exception_ptr(
            MountFailure(R::authentication, guestRefusedMessage + failure.detailSuffix(),
                         failure.smbStatus(), failure.posixErrno(), failure.commandOutput()));
    } catch (...) {
        return error;
    }
}

std::exception_ptr SMBMountPolicy::automaticFailure(std::exception_ptr error) {
    // Cancellation is asked first, because the last handler below would turn it into an unknown
    // failure.
    if (isCancellation(error)) return error;
    try {
        std::rethrow_exception(error);
    } catch (const MountFailure&) {
        return error;
    } catch (...) {
        // Errors of other types take the unknown reason and keep their user-facing text, so what
        // returns is a cancellation or a MountFailure.
        return std::make_exception_ptr(MountFailure(R::unknown, userFacingDescription(error)));
    }
}

}  // namespace drivlet
