#include "mount/routes/rclone_mount_command.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <utility>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "library/mount_identity.hpp"
#include "library/pondrix_error.hpp"
#include "mount/process/command_data_runner.hpp"
#include "mount/process/tool_paths.hpp"
#include "platform/system/fuse_mount_probe.hpp"
#include "platform/system/mountinfo_reader.hpp"

namespace drivlet {

namespace {

constexpr std::int64_t rcloneOutputLimit = 4000;
constexpr double unmountTimeout = 10;
constexpr double deadProbeTimeout = 2;

// A folder of our own (mode 0700) for the configuration file; the file and the folder are
// removed when this goes, on every way out.
class PrivateFolder {
  public:
    explicit PrivateFolder(const std::string& parent) {
        std::string pattern = parent + "/Pondrix-mount-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw PondrixError::message("Unable to prepare the SMB mount command.");
        path_ = std::move(pattern);
    }
    ~PrivateFolder() {
        ::unlink(file().c_str());
        ::rmdir(path_.c_str());
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    std::string file() const { return path_ + "/rclone.conf"; }

  private:
    std::string path_;
};

// The bytes of a string wiped when this goes.
struct WipedText {
    std::string text;
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { wipeString(text); }
};

std::string trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

// Whether the folder is the mount point of a user-space volume right now.
bool userSpaceMountAt(const std::string& path) {
    try {
        for (const platform::MountedFileSystem& row : platform::MountInfoReader().read(true)) {
            if (row.path == path && row.userSpace) return true;
        }
    } catch (const platform::MountInfoError&) {
    }
    return false;
}

// Waits for a helper's result that was not taken, and wipes it.
struct FinishedHelper {
    std::future<std::string>& result;
    ~FinishedHelper() {
        if (!result.valid()) return;
        try {
            std::string unused = result.get();
            wipeString(unused);
        } catch (...) {
        }
    }
};

std::string secondsText(double seconds) {
    return std::to_string(static_cast<long long>(seconds));
}

}  // namespace

RcloneMountCommand::RcloneMountCommand(Parts parts) : parts_(std::move(parts)) {}

std::shared_ptr<RcloneMountCommand> RcloneMountCommand::live(
    std::shared_ptr<SMBProcessRunning> terminal, std::string scratchDirectory) {
    const ToolPaths paths = ToolPaths::current();
    return std::make_shared<RcloneMountCommand>(Parts{
        .terminal = std::move(terminal),
        .tools = std::make_shared<CommandDataRunner>(),
        .dialect = RcloneMountDialect::of(paths),
        .unmount = UnmountDialect::fuse(paths),
        .signIn = ShareListingDialect::smbclient(paths),
        .scratchDirectory = std::move(scratchDirectory),
    });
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

    // rclone's obscured form of the password is made while the server answers the sign-in;
    // neither waits for the other. The helper is done, and its copy wiped, on every way out.
    std::future<std::string> hiding;
    if (secret) {
        hiding = std::async(std::launch::async, [this, &secret, timeout, stop] {
            return obscured(*secret, timeout, stop);
        });
    }
    const FinishedHelper finished{hiding};

    // The server's answer to the account, before anything is mounted.
    SecureProcessResult signIn = parts_.terminal->run(
        parts_.dialect.smbclient, parts_.dialect.signInArguments(share), secret, remaining(), stop);
    if (signIn.status != 0) {
        signIn.output = parts_.signIn.withoutPrompt(signIn.output);
        return signIn;
    }

    WipedText configuration;
    {
        WipedText hidden;
        if (secret) hidden.text = hiding.get();
        configuration.text = parts_.dialect.configuration(share, hidden.text);
    }

    CommandDataResult mounted;
    {
        const PrivateFolder folder(parts_.scratchDirectory);
        AtomicWrite::replaceFile(configuration.text, folder.file(), "rclone-conf-");
        CommandDataRequest request{
            .executable = parts_.dialect.rclone,
            .arguments = parts_.dialect.mountArguments(share, destination, folder.file()),
            .timeout = remaining(),
            .stdoutLimit = rcloneOutputLimit,
            .stderrLimit = rcloneOutputLimit,
        };
        try {
            mounted = parts_.tools->run(request, stop);
        } catch (...) {
            unmountQuietly(destination);
            throw;
        }
    }

    SecureProcessResult result;
    result.passwordSupplied = signIn.passwordSupplied;
    if (mounted.status != 0) {
        unmountQuietly(destination);
        result.status = mounted.status;
        result.output = MountIdentity::redactCredentials(
            text::fromUtf32(text::toUtf32(trimmed(mounted.stderr + mounted.stdout))), secret,
            std::size_t(rcloneOutputLimit));
        return result;
    }

    // rclone mounts whatever the server later says; the root must answer before the volume
    // counts as mounted.
    const int error = platform::readFolderWithin(destination, parts_.rootAnswerTimeout);
    if (error != 0) {
        unmountQuietly(destination);
        result.status = 1;
        result.output =
            error == ETIMEDOUT
                ? "The mounted share did not answer within " +
                      secondsText(parts_.rootAnswerTimeout) + " seconds."
                : "The mounted share did not answer: " + std::string(std::strerror(error)) + ".";
    }
    return result;
}

void RcloneMountCommand::clearDeadMount(const std::string& destination, std::stop_token stop) {
    if (!userSpaceMountAt(destination)) return;
    if (platform::probeFuseMount(destination, deadProbeTimeout) != platform::FuseMountState::dead)
        return;
    const UnmountCommand command = parts_.unmount.command(destination, false);
    try {
        parts_.tools->run(
            {command.executable, command.arguments, unmountTimeout, rcloneOutputLimit, rcloneOutputLimit},
            std::move(stop));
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
    MountFailure failure = SMBMountCommand::classifyFailure(status, output);
    if (looksLikeAuthenticationFailure(output))
        return MountFailure(ConnectionEventReason::authentication, failure.message());
    if (const auto reason = parts_.signIn.failureReason(output))
        return MountFailure(*reason, failure.message());
    return failure;
}

std::string RcloneMountCommand::obscured(const SecretString& password, double timeout,
                                         std::stop_token stop) {
    CommandDataRequest request{
        .executable = parts_.dialect.rclone,
        .arguments = parts_.dialect.obscureArguments(),
        .timeout = timeout,
        .stdoutLimit = rcloneOutputLimit,
        .stderrLimit = rcloneOutputLimit,
    };
    request.standardInput = password;
    CommandDataResult result = parts_.tools->run(request, std::move(stop));
    WipedText output;
    output.text = std::move(result.stdout);
    const std::string value = trimmed(output.text);
    if (result.status != 0 || value.empty() || value.find_first_of(" \t\r\n") != std::string::npos)
        throw PondrixError::message("Unable to prepare the SMB mount command.");
    return value;
}

void RcloneMountCommand::unmountQuietly(const std::string& destination) {
    if (!userSpaceMountAt(destination)) return;
    const UnmountCommand command = parts_.unmount.command(destination, true);
    try {
        // Clean-up must run even when the mount was cancelled.
        parts_.tools->run(
            {command.executable, command.arguments, unmountTimeout, rcloneOutputLimit, rcloneOutputLimit},
            std::stop_token());
    } catch (...) {
    }
}

}  // namespace drivlet
