/*
 * Lets a test mount and unmount without a server: shell scripts stand in for the system's tools
 * and a text file for the kernel's mount table. The constructor writes the folder, the table and
 * the scripts, points the tool paths at them and only then builds the service. From there the
 * table file carries the state: the scripts add or remove its row, and the service and
 * mountsInTable read it. A test steers the outcome through the saved password, the netFS script
 * and a file named busy in the base folder.
 */
#pragma once
// The mount service with its real pseudo-terminal runner and its real mount-table reader, against
// generated tools in a private folder below the build tree: a mount tool that asks for the
// password on its terminal with echo off and records a mount in a mountinfo file, and an unmount
// tool that removes the row or refuses as busy. The share "Media" on "nas" as "alice" mounts at
// `mountPoint`; its right password is saved.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/system_mount_table.hpp"
#include "mount/mount_service_doubles.hpp"
#include "mount/process/secure_process_runner.hpp"
#include "mount/process/tool_paths.hpp"
#include "mount/routes/native_smb_connector.hpp"
#include "mount/smb_mount_service.hpp"
#include "platform/network/scripted_net_fs.hpp"

namespace drivlet::testing {

class GeneratedMountTools {
  public:
    inline static const std::string rightPassword = "correct horse";
    inline static const std::string wrongPassword = "battery staple";

    GeneratedMountTools() {
        namespace fs = std::filesystem;
        // Below the build tree; its parents may be shared folders, which the probe hides.
        std::string pattern = std::string(DRIVLET_BINARY_DIR) + "/mount-e2e-XXXXXX";
        // mkdtemp overwrites the six X in place, so the pattern has to be a mutable string.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        base = pattern;
        mountPoint = base + "/Media";
        mountTable = base + "/mountinfo";
        fs::create_directory(mountPoint);
        ::chmod(mountPoint.c_str(), 0700);
        fs::create_directory(base + "/tmp");
        // The root row has the id 27, which the share's row names as its parent. The temporary
        // stream closes with the statement, so the row is written before anything reads it.
        std::ofstream(mountTable) << "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";

        const std::string line = "200 27 0:77 / " + mountPoint +
                                 " rw,nosuid,nodev - cifs //nas/Media "
                                 "rw,vers=3.1.1,username=alice,uid=" +
                                 std::to_string(::getuid());
        // The run is noted before the arguments are checked, so a call refused with 64 counts in
        // toolRuns too. Echo goes off before the prompt appears, so a password typed in reply to
        // the prompt is not echoed. The password and the row are pasted between single quotes, so
        // neither may contain one.
        tool("mount_smbfs",
             "echo run >> " + base +
                 "/runs\n"
                 "[ \"$1\" = //alice@nas/Media ] && [ \"$2\" = " +
                 mountPoint +
                 " ] || "
                 "{ echo \"mount_smbfs: unexpected arguments $*\"; exit 64; }\n"
                 "stty -echo\n"
                 "printf 'Password for nas: '\n"
                 "IFS= read -r typed\n"
                 "stty echo\n"
                 "printf '\\n'\n"
                 "if [ \"$typed\" = '" +
                 rightPassword +
                 "' ]; then\n"
                 "  echo '" +
                 line + "' >> " + mountTable +
                 "\n"
                 "  exit 0\n"
                 "fi\n"
                 "echo 'mount_smbfs: server rejected the connection: Authentication error'\n"
                 "exit 77");
        // The busy file stops a plain unmount but not a forced one. The spaces around the target
        // keep longer paths apart: removing /x/Media leaves a row for /x/Media-1. The result goes
        // to a second file first, because redirecting onto the table would empty it before grep
        // reads it.
        tool(
            "diskutil",
            "[ \"$1\" = unmount ] || exit 64\n"
            "if [ \"$2\" = force ]; then target=\"$3\"; else target=\"$2\"; fi\n"
            "if [ -e " +
                base +
                "/busy ] && [ \"$2\" != force ]; then\n"
                "  echo \"Unmount of $target failed: at least one volume could not be unmounted\"\n"
                "  echo 'Unmount was dissented by PID 321 (Preview)'\n"
                "  exit 1\n"
                "fi\n"
                "/usr/bin/grep -vF \" $target \" " +
                mountTable + " > " + mountTable +
                ".new\n"
                "/usr/bin/mv " +
                mountTable + ".new " + mountTable +
                "\n"
                "echo \"Volume Media on disk4 unmounted\"");

        ToolPaths paths;
        paths.mountSmbfs = base + "/mount_smbfs";
        paths.diskutil = base + "/diskutil";
        tools.emplace(paths);

        share = Share(Uuid::random(), "Media", "nas", "Media", "alice", "Media", false, mountPoint);
        // Saved under the share's random id, so the share has to be assigned first.
        credentials->save(SecretString(rightPassword), share.id);

        SMBMountService::Collaborators parts;
        parts.credentials = credentials;
        parts.table = std::make_shared<SystemMountTable>(mountTable);
        parts.runner = std::make_shared<SecureProcessRunner>();
        // The native layer refuses the sign-in (status 80, authentication).
        parts.native = std::make_shared<NativeSMBConnector>(netFS);
        parts.finderName = std::make_shared<service_doubles::RecordingFinderName>();
        parts.volumeNames = std::make_shared<service_doubles::FixedVolumeNames>();
        parts.folderPreparer = std::make_shared<service_doubles::RecordingPreparer>();
        parts.destinations = std::make_shared<MountDestinations>(
            std::string(volumesDirectory),
            std::make_shared<service_doubles::TestFolderProbe>(base));
        parts.temporaryDirectory = base + "/tmp";
        service = std::make_shared<SMBMountService>(std::move(parts));
    }

    // The service is released first, while the tool paths and the folder still exist. The
    // error_code form of remove_all keeps a failed removal from throwing out of the destructor.
    ~GeneratedMountTools() {
        service.reset();
        tools.reset();
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }

    GeneratedMountTools(const GeneratedMountTools&) = delete;
    GeneratedMountTools& operator=(const GeneratedMountTools&) = delete;

    // An executable /bin/sh tool in the folder.
    void tool(const std::string& name, const std::string& body) const {
        const std::string path = base + "/" + name;
        // Opening truncates, so a test can call this again to replace a tool.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }

    // How often the mount tool ran.
    int toolRuns() const {
        // Before the first run the file does not exist, nothing is read and the result is 0; two
        // runs leave two lines and give 2.
        std::ifstream in(base + "/runs");
        std::stringstream text;
        text << in.rdbuf();
        const std::string runs = text.str();
        return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
    }

    std::vector<MountRecord> mountsInTable() const {
        return SystemMountTable(mountTable).smbMounts();
    }

    std::string base;
    std::string mountPoint;
    std::string mountTable;
    std::optional<ToolPaths::Replacement> tools;
    Share share;
    std::shared_ptr<service_doubles::MemoryCredentials> credentials =
        std::make_shared<service_doubles::MemoryCredentials>();
    std::shared_ptr<platform::ScriptedNetFS> netFS =
        std::make_shared<platform::ScriptedNetFS>(platform::ScriptedNetFS::Script{80});
    std::shared_ptr<SMBMountService> service;
};

}  // namespace drivlet::testing
