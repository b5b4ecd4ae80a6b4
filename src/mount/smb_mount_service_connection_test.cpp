// The connection test of the SMB mount service: a share listing by the SMB tool, or an isolated
// read-only test mount by the native connector in a private folder that is cleaned up after.
// The test never throws; what it leaves behind is named in the result.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "base/error.hpp"
#include "base/posix_error.hpp"
#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"
#include "mount/process/tool_paths.hpp"
#include "mount/routes/smb_mount_route.hpp"
#include "mount/smb_mount_service.hpp"

namespace drivlet {

namespace {

using Outcome = ConnectionTestResult::Outcome;

constexpr std::size_t messageLimit = 4000;

// clang-format off
constexpr const char* verifiedNativelyMessage =
    "Connected. The share was verified with the native SMB connector and the temporary mount was removed.";
constexpr const char* passwordUnprovenMessage =
    "The native connector did not create an isolated mount, so the entered password could not be verified.";
constexpr const char* guestUnprovenMessage =
    "The native connector did not create an isolated mount, so guest access could not be verified.";
constexpr const char* cleanupUnverifiedMessage =
    "Temporary test cleanup could not be verified at ";
constexpr const char* cleanupUnverifiedAdvice =
    ". The folder is retained. Check this location in the file manager and unmount any mounted volume before removing it. ";
constexpr const char* volumeRemainsAdvice =
    ". Unmount it in the file manager before removing the test folder.";
constexpr const char* unexpectedPathMessage =
    "The native connector returned an unexpected mount path. Existing user mounts were left connected.";
// clang-format on

// A failure after which a test folder may remain on disk, with the folder to show the user.
class TestCleanupRecoveryError : public Error {
  public:
    TestCleanupRecoveryError(std::string message, std::string recoveryPath)
        : Error(std::move(message)), recoveryPath_(std::move(recoveryPath)) {}
    const std::string& recoveryPath() const { return recoveryPath_; }

  private:
    std::string recoveryPath_;
};

bool isTestCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const PondrixError& e) {
        return e.kind() == PondrixError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}

// When realpath fails, for example because the directory does not exist, the path comes back as it
// was given.
std::string resolvedDirectory(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// rmdir takes away only an empty directory, so a folder that still holds files or is a mount point
// gives false and loses nothing.
bool removeFolder(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}

// A reported mount point as an absolute path without "." and ".." parts or a trailing "/".
std::string standardizedPath(const std::string& point) {
    std::filesystem::path path(point);
    if (path.is_relative()) {
        std::error_code ignored;
        path = std::filesystem::current_path(ignored) / path;
    }
    // Normalising turns "/tmp/t/./volume/" into "/tmp/t/volume/" and the loop then drops the last
    // slash; the size check keeps a lone "/" whole.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The listing tool's arguments for the share's server and account.
std::vector<std::string> listingArguments(const ShareListingDialect& listing, const Share& share) {
    if (listing.format == ShareListingDialect::Format::viewTable)
        return shareListingArguments(share);
    const std::string url = MountIdentity::smbURL(share, false);
    const std::string authority = url.substr(6, url.find('/', 6) - 6);
    std::optional<std::string> user;
    if (share.connectAs != ShareConnectAs::guest) user = share.username;
    return listing.arguments({authority, user});
}

}  // namespace

// Holds the share's claim while runConnectionTest works and turns what that throws into a failed
// result. The outcomes connected and shareNotFound come back from there directly.
ConnectionTestResult SMBMountService::testConnection(
    const Share& share, const std::optional<SecretString>& passwordOverride, std::stop_token stop) {
    std::optional<ShareClaim> claim(std::in_place, *this, share.id);
    if (!claim->taken())
        return {Outcome::failed, "An operation is already running for this share.", {}};

    // Filled by runConnectionTest through a reference and declared outside the try, so that it can
    // still be redacted from the error text below.
    std::optional<SecretString> password;
    std::exception_ptr error;
    try {
        return runConnectionTest(share, passwordOverride, password, std::move(stop));
    } catch (...) {
        error = std::current_exception();
    }
    // Frees the share before the error is put into words; on a normal return the claim goes with
    // the function's scope.
    claim.reset();

    // Read before guestAccessError, whose result replaces the error and need not carry the path.
    std::optional<std::string> recoveryPath;
    try {
        std::rethrow_exception(error);
    } catch (const TestCleanupRecoveryError& e) {
        recoveryPath = e.recoveryPath();
    } catch (...) {
    }
    std::string message;
    try {
        error = SMBMountPolicy::guestAccessError(error, share);
        message =
            MountIdentity::redactCredentials(userFacingDescription(error), password, messageLimit);
    } catch (...) {
        message = MountIdentity::redactCredentials(userFacingDescription(std::current_exception()),
                                                   password, messageLimit);
    }
    return {Outcome::failed, std::move(message), std::move(recoveryPath)};
}

// Chooses how the connection is proved. A guest starts with the listing. An account goes straight
// to the native connector when its password needs that, and falls back to it when the listing
// never asked for the password. A refused sign-in also leads there if the dialect has a native
// connector.
ConnectionTestResult SMBMountService::runConnectionTest(
    const Share& share, const std::optional<SecretString>& passwordOverride,
    std::optional<SecretString>& password, std::stop_token stop) {
    // The returned URL is dropped; the call matters only if it throws, which ends the test before
    // a password is read or a tool is started.
    MountIdentity::smbURL(share, true);
    const bool guest = share.connectAs == ShareConnectAs::guest;

    const auto nativeTest = [&]() -> ConnectionTestResult {
        testWithNativeConnector(share, password, stop);
        return {Outcome::connected, verifiedNativelyMessage, {}};
    };

    if (!guest) {
        // An empty override counts as none given, and the stored password is used.
        if (passwordOverride && !passwordOverride->empty()) {
            password = *passwordOverride;
        } else {
            password = c_.credentials->password(share.id);
        }
        if (!password) throw PondrixError::message("Enter a password to test the connection.");
        if (needsNativeConnector(*password)) return nativeTest();
    }

    const ShareListingDialect listing = listingDialect();
    const std::vector<std::string> arguments = listingArguments(listing, share);
    const SecureProcessResult result = c_.runner->run(
        listing.executable, arguments, guest ? std::nullopt : password, listingTimeout, stop);

    if (result.status != 0) {
        // Where the native connector has no live counterpart, the refusal is the answer.
        if (listing.nativeConnectorAvailable &&
            listing.looksLikeAuthenticationFailure(result.output))
            return nativeTest();
        // With the prompt removed, a tool that said nothing else leaves an empty text; status 1
        // then reads "The connection check failed (1)."
        const std::string output = listing.withoutPrompt(result.output);
        throw PondrixError::message(output.empty() ? "The connection check failed (" +
                                                         std::to_string(result.status) + ")."
                                                   : output);
    }
    // A tool that never asked for the password proved nothing about it.
    if (!guest && !result.passwordSupplied) return nativeTest();

    if (listing.showsShare(result.output, share.shareName))
        return {Outcome::connected, "Connected. The share is available.", {}};
    return {Outcome::shareNotFound,
            "Authenticated, but the named share was not listed by the server.",
            {}};
}

// Proves the connection by mounting on a fresh folder. The order matters: table snapshot, mount,
// unmount of what is new, second snapshot, folder removal. A mount error is held back until the
// table shows nothing left. A normal return means that the mount was seen, was reported at the
// expected path, and that both folders are gone.
void SMBMountService::testWithNativeConnector(const Share& share,
                                              const std::optional<SecretString>& password,
                                              std::stop_token stop) {
    // Links are resolved first because the path is later compared as plain text with the paths
    // that the mount table and the connector report.
    const std::string testFolder =
        resolvedDirectory(c_.temporaryDirectory) + "/Pondrix-test-" + Uuid::random().text();
    // mkdir fails on an existing name, so going on means that the folder is new; mode 0700 grants
    // access to its owner alone.
    if (::mkdir(testFolder.c_str(), 0700) != 0) throwPosixErrorFromErrno();
    const std::string volume = testFolder + "/volume";
    if (::mkdir(volume.c_str(), 0700) != 0) {
        removeFolder(testFolder);
        throw PondrixError::message("Could not create a temporary connection-test folder.");
    }

    // Taken before the mount, so that an entry already there is not mistaken for the test's own
    // and unmounted.
    std::vector<MountTableEntry> before;
    try {
        before = c_.table->entries();
    } catch (...) {
        const bool volumeRemoved = removeFolder(volume);
        const bool folderRemoved = removeFolder(testFolder);
        if (!volumeRemoved || !folderRemoved)
            throw TestCleanupRecoveryError(
                "The connection test could not start and its empty folder could not be removed: " +
                    volume + ". " + userFacingDescription(std::current_exception()),
                volume);
        throw;
    }

    std::vector<std::string> mountPoints;
    // Held, not thrown: a connector that failed may still have mounted the volume, so the search
    // and unmount below must run first.
    std::exception_ptr mountError;
    try {
        const std::string url = MountIdentity::smbURL(share, false);
        if (!parsesAsSMBURL(url)) throw PondrixError::message("Invalid SMB address.");
        std::optional<NativeCredential> credential;
        if (password) credential = NativeCredential{share.username, *password};
        mountPoints = c_.native->mount(url, credential, volume, true, connectorTimeout, stop);
    } catch (...) {
        mountError = std::current_exception();
    }

    const auto cleanupUnverified = [&](const std::exception_ptr& error) {
        return TestCleanupRecoveryError(cleanupUnverifiedMessage + volume +
                                            cleanupUnverifiedAdvice + userFacingDescription(error),
                                        volume);
    };

    bool isolatedMountFound = false;
    try {
        // A mount counts as the test's own only if its path and share match and the snapshot did
        // not hold it. A user's mount of the same share has another path and is passed over.
        for (const MountRecord& mount : c_.table->smbMounts()) {
            if (mount.path != volume || !MountIdentity::matches(mount, share)) continue;
            bool seenBefore = false;
            for (const MountTableEntry& entry : before)
                seenBefore =
                    seenBefore || (entry.identifier == mount.identifier && entry.path == volume);
            if (seenBefore) continue;
            isolatedMountFound = true;
            // Clean-up must not stop when the test is cancelled.
            unmount(mount, false, std::stop_token());
            break;
        }
    } catch (...) {
        // A failed table read or unmount outranks any mountError: the folder is kept and named,
        // since a volume may still be on it.
        throw cleanupUnverified(std::current_exception());
    }

    // A connector that returns without error but leaves no new mount has proved nothing. The error
    // is only set here, and thrown after the table has been read again.
    if (!isolatedMountFound && !mountError) {
        mountError = std::make_exception_ptr(
            PondrixError::message(password ? passwordUnprovenMessage : guestUnprovenMessage));
    }

    std::vector<MountTableEntry> after;
    try {
        after = c_.table->entries();
    } catch (...) {
        throw cleanupUnverified(std::current_exception());
    }
    // The added slash limits the prefix to this folder: "/tmp/Pondrix-test-A/" matches
    // "/tmp/Pondrix-test-A/volume" but not "/tmp/Pondrix-test-AB/volume".
    for (const MountTableEntry& entry : after) {
        if (entry.path == volume || entry.path.rfind(testFolder + "/", 0) == 0)
            throw TestCleanupRecoveryError(
                "A temporary test volume remains at " + volume + volumeRemainsAdvice, volume);
    }

    // A timeout is known only by the words "timed out" in its description, so the wording of those
    // errors decides whether the folder is kept.
    if (mountError) {
        // A request that may still complete could mount into the folder later: keep it.
        if (userFacingDescription(mountError).find("timed out") != std::string::npos ||
            isTestCancellation(mountError))
            throw TestCleanupRecoveryError(userFacingDescription(mountError) +
                                               " The test folder is retained at " + volume +
                                               "; refresh mount status before removing it.",
                                           volume);
        removeFolder(volume);
        removeFolder(testFolder);
        std::rethrow_exception(mountError);
    }

    // One matching point among those reported is enough, and an empty list fails. The volume is
    // already unmounted here, so only the folders are left to remove.
    bool expectedPoint = false;
    for (const std::string& point : mountPoints)
        expectedPoint = expectedPoint || standardizedPath(point) == volume;
    if (!expectedPoint) {
        removeFolder(volume);
        removeFolder(testFolder);
        throw PondrixError::message(unexpectedPathMessage);
    }
    // The outer folder is tried only once the inner one is gone, as rmdir would refuse it
    // otherwise. A leftover turns the success into an error that names the outer folder.
    const bool volumeRemoved = removeFolder(volume);
    const bool folderRemoved = volumeRemoved && removeFolder(testFolder);
    if (!folderRemoved)
        throw TestCleanupRecoveryError(
            "Connection succeeded, but the empty test folder could not be removed: " + testFolder +
                ".",
            testFolder);
}

}  // namespace drivlet
