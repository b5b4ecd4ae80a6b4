#include "mount/routes/rclone_mount_command.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"
#include "library/mount_failure.hpp"
#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"
#include "mount/process/command_data_runner.hpp"
#include "mount/process/sealed_memory_file.hpp"
#include "mount/process/tool_paths.hpp"
#include "mount/routes/rclone_obscure.hpp"
#include "platform/mounts/disk_questions.hpp"

namespace drivlet {

namespace {

constexpr std::int64_t rcloneOutputLimit = 4000;
constexpr double unmountTimeout = 10;
// rclone's words for a folder that something is mounted at already.
constexpr std::string_view alreadyMountedWords = "directory already mounted";

std::string trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

CommandDataRequest unmountRequest(const UnmountCommand& command) {
    return CommandDataRequest{
        .executable = command.executable,
        .arguments = command.arguments,
        .timeout = unmountTimeout,
        .stdoutLimit = rcloneOutputLimit,
        .stderrLimit = rcloneOutputLimit,
    };
}

std::string secondsText(double seconds) {
    return std::to_string(static_cast<long long>(seconds));
}

// The share's configuration in a sealed memory file: the only copy, besides this process's
// wiped buffers, that the obscured password ever has.
platform::UniqueFd configurationFile(const RcloneMountDialect& dialect, const Share& share,
                                     const std::optional<SecretString>& secret) {
    const SecretString hidden = secret ? rcloneObscured(*secret) : SecretString();
    const SecretString text(dialect.configuration(share, hidden.reveal()));
    platform::UniqueFd file = sealedMemoryFile("rclone.conf", text.reveal());
    if (!file.valid()) throw PondrixError::message("Unable to prepare the SMB mount command.");
    return file;
}

// rclone without a usable FUSE device waits for a volume that never comes and then reports only
// that the mount was not ready; the device is tried first, so that the failure says what to do.
void requireUsableFuseDevice(const std::string& device) {
    const int opened = ::open(device.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (opened >= 0) {
        ::close(opened);
        return;
    }
    const int error = errno;
    throw MountFailure(ConnectionEventReason::configuration,
                       "Drivlet cannot open " + device + " (" + std::strerror(error) +
                           "). FUSE mounts need " + device +
                           " to be usable by the user (mode 0666, as desktop systems ship it).",
                       std::nullopt, error);
}

}  // namespace

RcloneMountCommand::RcloneMountCommand(Parts parts) : parts_(std::move(parts)) {
    if (!parts_.table) parts_.table = std::make_shared<SystemMountTable>();
}

std::shared_ptr<RcloneMountCommand> RcloneMountCommand::live(
    std::shared_ptr<SMBProcessRunning> terminal, std::shared_ptr<SystemMountTable> table) {
    const ToolPaths paths = ToolPaths::current();
    return std::make_shared<RcloneMountCommand>(Parts{
        .terminal = std::move(terminal),
        .tools = std::make_shared<CommandDataRunner>(),
        .dialect = RcloneMountDialect::of(paths),
        .unmount = table ? UnmountDialect::fuse(paths, table) : UnmountDialect::fuse(paths),
        .signIn = ShareListingDialect::smbclient(paths),
        .table = std::move(table),
    });
}

RcloneMountCommand::Before RcloneMountCommand::mountsBefore(const std::string& destination) {
    try {
        std::set<std::string> identifiers;
        for (const SystemMountTable::FolderMount& mount : parts_.table->mountsAt(destination))
            identifiers.insert(mount.identifier);
        return identifiers;
    } catch (const PondrixError&) {
        return std::nullopt;
    }
}

bool RcloneMountCommand::isAttempts(const SystemMountTable::FolderMount& mount,
                                    const Before& before, const std::string& source) {
    return before && mount.userSpace && mount.source == source &&
           !before->contains(mount.identifier);
}

SecureProcessResult RcloneMountCommand::mount(const Share& share, const std::string& destination,
                                              const std::optional<SecretString>& password,
                                              double timeout, std::stop_token stop) {
    const auto start = std::chrono::steady_clock::now();
    const auto remaining = [&] {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        return std::max(timeout - elapsed.count(), 1.0);
    };
    const bool guest = share.connectAs == ShareConnectAs::guest;
    const std::optional<SecretString> secret = guest ? std::nullopt : password;
    requireUsableFuseDevice(parts_.fuseDevice);

    // What is at the folder now is never this mount's to take down.
    const Before before = mountsBefore(destination);
    const std::string source = RcloneMountDialect::deviceName(share);
    const auto attempts = [&](const SystemMountTable::FolderMount& mount) {
        return isAttempts(mount, before, source);
    };

    platform::UniqueFd configuration = configurationFile(parts_.dialect, share, secret);
    CommandDataRequest request{
        .executable = parts_.dialect.rclone,
        .arguments = parts_.dialect.mountArguments(share, destination,
                                                   RcloneMountDialect::inheritedConfiguration),
        .timeout = remaining(),
        .stdoutLimit = rcloneOutputLimit,
        .stderrLimit = rcloneOutputLimit,
        .inheritedFile = configuration.get(),
    };

    // rclone mounts while the server answers the sign-in; neither waits for the other. A refused
    // sign-in lets the mount call run to its end (stopped halfway, rclone's background copy
    // could still mount afterwards, where nothing would take the volume away again) and then
    // unmounts.
    std::future<CommandDataResult> mounting = std::async(
        std::launch::async, [this, &request, stop] { return parts_.tools->run(request, stop); });
    SecureProcessResult signIn;
    std::exception_ptr signInError;
    try {
        signIn =
            parts_.terminal->run(parts_.dialect.smbclient, parts_.dialect.signInArguments(share),
                                 secret, remaining(), stop);
    } catch (...) {
        signInError = std::current_exception();
    }
    // rclone mounts whatever the server later says; once the account is proven, the root must
    // answer before the volume counts as mounted. It is read as soon as the volume is there,
    // not once rclone's own, coarser wait for it has ended.
    const bool refused = !signInError && signIn.status != 0;
    // Absent when the root was not read, or nothing could be started to read it: a volume that
    // nothing could ask is no reason to take the mount down; the mount table has the last word.
    std::optional<int> rootError;
    if (!signInError && !refused) {
        const auto mounted = parts_.table->awaitMountAt(
            destination, attempts,
            [&] { return mounting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            remaining());
        if (mounted)
            rootError = platform::DiskQuestion::readVolumeRootWithin(mounted->volume,
                                                                     parts_.rootAnswerTimeout);
    }

    CommandDataResult mounted;
    std::exception_ptr mountError;
    try {
        mounted = mounting.get();
    } catch (...) {
        mountError = std::current_exception();
    }
    configuration.reset();

    if (signInError || refused || mountError || mounted.status != 0) {
        // Unread, when the account was refused: reading the volume would make rclone sign in
        // with the refused password again and again.
        unmountAttempts(destination, before, source);
        if (signInError) std::rethrow_exception(signInError);
        if (refused) {
            signIn.output = parts_.signIn.withoutPrompt(signIn.output);
            return signIn;
        }
        if (mountError) std::rethrow_exception(mountError);
    }

    SecureProcessResult result;
    result.passwordSupplied = signIn.passwordSupplied;
    if (mounted.status != 0) {
        result.status = mounted.status;
        result.output = MountIdentity::redactCredentials(
            text::fromUtf32(text::toUtf32(trimmed(mounted.stderr + mounted.stdout))), secret,
            std::size_t(rcloneOutputLimit));
        // rclone found the folder taken: another volume is there, which the user must see.
        if (result.output.find(alreadyMountedWords) != std::string::npos)
            result.output = "A volume is already mounted at " + destination + ".";
        return result;
    }
    // A call that ended without a volume leaves the folder as it was; the mount table has the
    // last word on it.
    if (!rootError) return result;
    if (*rootError != 0) {
        unmountAttempts(destination, before, source);
        result.status = 1;
        result.output =
            *rootError == ETIMEDOUT
                ? "The mounted share did not answer within " +
                      secondsText(parts_.rootAnswerTimeout) + " seconds."
                : "The mounted share did not answer: " + std::string(std::strerror(*rootError)) +
                      ".";
    }
    return result;
}

void RcloneMountCommand::clearDeadMount(const std::string& destination, std::stop_token stop) {
    // The table's own verdict: the volume answered that its connection is cut.
    std::vector<std::string> dead;
    try {
        dead = parts_.table->deadVolumes();
    } catch (const PondrixError&) {
        return;
    }
    if (std::find(dead.begin(), dead.end(), destination) == dead.end()) return;
    const UnmountCommand command = parts_.unmount.command(destination, false);
    try {
        parts_.tools->run(unmountRequest(command), std::move(stop));
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // Whatever is left is found by the folder checks that follow.
    }
}

bool RcloneMountCommand::looksLikeAuthenticationFailure(std::string_view output) const {
    return parts_.signIn.looksLikeAuthenticationFailure(output);
}

MountFailure RcloneMountCommand::classifyFailure(std::int32_t status,
                                                 std::string_view output) const {
    if (const auto reading = parts_.signIn.readStatus(output)) {
        return MountFailure(reading->reason, reading->sentence, std::nullopt, std::nullopt,
                            std::string(output));
    }
    MountFailure failure = SMBMountCommand::classifyFailure(status, output);
    if (looksLikeAuthenticationFailure(output))
        return MountFailure(ConnectionEventReason::authentication, failure.message());
    return failure;
}

std::exception_ptr RcloneMountCommand::manualFailure(std::int32_t status,
                                                     std::string_view output) const {
    return std::make_exception_ptr(classifyFailure(status, output));
}

void RcloneMountCommand::unmountAttempts(const std::string& destination, const Before& before,
                                         const std::string& source) {
    std::vector<SystemMountTable::FolderMount> mounts;
    try {
        mounts = parts_.table->mountsAt(destination);
    } catch (const PondrixError&) {
        return;
    }
    // The unmount tool takes the mount on top of the folder: only when that one is this
    // attempt's.
    if (mounts.empty() || !isAttempts(mounts.back(), before, source)) return;
    const UnmountCommand command = parts_.unmount.command(destination, true);
    try {
        // Clean-up must run even when the mount was cancelled.
        parts_.tools->run(unmountRequest(command), std::stop_token());
    } catch (...) {
    }
}

}  // namespace drivlet
