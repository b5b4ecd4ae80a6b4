// Where a kernel file system keeps its data, told from a made-up tree of the kernel's device
// folders laid out as the kernel lays them: devices with hardware beneath them, loop and network
// block devices, memory disks, partitions, mappings built on others, an iSCSI disk, and a
// btrfs that spans two devices and shows an anonymous device number.

#include "platform/mounts/block_device_backing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/mounts/disk_questions.hpp"
#include "support/temporary_folder.hpp"

namespace drivlet::platform {
namespace {

namespace fs = std::filesystem;

class MadeUpDevices {
  public:
    explicit MadeUpDevices(const fs::path& root) : root_(root) {
        fs::create_directories(root_ / "dev" / "block");
        fs::create_directories(root_ / "class" / "block");
        fs::create_directories(root_ / "block");
        fs::create_directories(root_ / "fs" / "btrfs");
    }

    // A whole device at `place` (below devices/), known by `number` and `name`.
    fs::path device(const std::string& place, const std::string& number, const std::string& name) {
        const fs::path folder = root_ / "devices" / place / name;
        fs::create_directories(folder / "slaves");
        link(folder, root_ / "dev" / "block" / number);
        link(folder, root_ / "class" / "block" / name);
        link(folder, root_ / "block" / name);
        return folder;
    }
    // A partition of `whole`.
    fs::path partition(const fs::path& whole, const std::string& number, const std::string& name) {
        const fs::path folder = whole / name;
        fs::create_directories(folder);
        std::ofstream(folder / "partition") << "1\n";
        link(folder, root_ / "dev" / "block" / number);
        link(folder, root_ / "class" / "block" / name);
        return folder;
    }
    // A mapping named `mapped` built on `below`.
    void mapping(const fs::path& folder, const std::string& mapped,
                 const std::vector<fs::path>& below) {
        fs::create_directories(folder / "dm");
        std::ofstream(folder / "dm" / "name") << mapped << "\n";
        for (const fs::path& device : below) link(device, folder / "slaves" / device.filename());
    }
    // A btrfs of the devices given, as the kernel lists it.
    void btrfs(const std::string& uuid, const std::vector<fs::path>& devices) {
        const fs::path folder = root_ / "fs" / "btrfs" / uuid / "devices";
        fs::create_directories(folder);
        for (const fs::path& device : devices) link(device, folder / device.filename());
    }

  private:
    static void link(const fs::path& target, const fs::path& at) {
        fs::create_directories(at.parent_path());
        fs::create_directory_symlink(fs::relative(target, at.parent_path()), at);
    }

    fs::path root_;
};

MountedFileSystem row(std::string type, std::string device, std::string source) {
    return MountedFileSystem{"/data", std::move(source), std::move(type), "40:1", false,
                             {},      std::move(device)};
}

TEST(BlockDeviceBacking, TellsALocalDiskFromDataThatMayLieWithAServer) {
    testing::TemporaryFolder folder{"drivlet-devices"};
    const fs::path sys = folder.path();
    MadeUpDevices devices(sys);
    const fs::path disk = devices.device("pci0000:00/0000:00:02.0/virtio1/block", "254:0", "vda");
    const fs::path part = devices.partition(disk, "254:2", "vda2");
    const fs::path loop = devices.device("virtual/block", "7:5", "loop5");
    const fs::path nbd = devices.device("virtual/block", "43:0", "nbd0");
    devices.device("virtual/block", "253:0", "zram0");
    devices.device("platform/host3/session1/target3:0:0/3:0:0:0/block", "8:16", "sdb");
    const fs::path onDisk = devices.device("virtual/block", "252:0", "dm-0");
    devices.mapping(onDisk, "vg-home", {part});
    const fs::path onLoop = devices.device("virtual/block", "252:1", "dm-1");
    devices.mapping(onLoop, "secret", {part, loop});
    const fs::path second =
        devices.device("pci0000:00/0000:00:03.0/virtio2/block", "254:16", "vdb");
    const fs::path third = devices.device("pci0000:00/0000:00:04.0/virtio3/block", "254:32", "vdc");
    devices.btrfs("b1", {part, second});
    devices.btrfs("b2", {third, nbd});
    devices.btrfs("b3", {loop});

    const struct {
        const char* what;
        MountedFileSystem mounted;
        bool local;
    } cases[] = {
        {"a disk", row("ext4", "254:0", "/dev/vda"), true},
        {"a partition of a disk", row("ext4", "254:2", "/dev/vda2"), true},
        {"a loop device", row("ext4", "7:5", "/dev/loop5"), false},
        {"a network block device", row("xfs", "43:0", "/dev/nbd0"), false},
        {"a memory disk", row("ext4", "253:0", "/dev/zram0"), true},
        {"an iSCSI disk", row("ext4", "8:16", "/dev/sdb"), false},
        {"a mapping of a disk", row("ext4", "252:0", "/dev/mapper/vg-home"), true},
        {"a mapping that spans a loop device", row("ext4", "252:1", "/dev/mapper/secret"), false},
        {"a device the kernel does not list", row("ext4", "9:9", "/dev/md9"), false},
        {"btrfs on two disks", row("btrfs", "0:52", "/dev/vda2"), true},
        {"btrfs by its mapping's name", row("btrfs", "0:53", "/dev/mapper/vg-home"), true},
        {"btrfs on a disk beside a network block device", row("btrfs", "0:54", "/dev/vdc"), false},
        {"btrfs on a loop device", row("btrfs", "0:55", "/dev/loop5"), false},
        {"btrfs whose source names no device", row("btrfs", "0:56", "none"), false},
        {"a memory file system", row("tmpfs", "0:57", "tmpfs"), true},
    };
    for (const auto& each : cases)
        EXPECT_EQ(dataOnLocalDevices(each.mounted, sys.string()), each.local) << each.what;
}

// The machine's own table: every memory file system keeps its data itself, and the rule for
// whether a walk may wait for a server holds for every mount the kernel lists.
TEST(BlockDeviceBacking, ReadsTheMachinesOwnDevicesWithoutTouchingAVolume) {
    for (const MountedFileSystem& mounted : MountInfoReader().read()) {
        if (mounted.type == "tmpfs") {
            EXPECT_TRUE(dataOnLocalDevices(mounted)) << mounted.path;
        }
        if (mounted.userSpace) {
            EXPECT_TRUE(mayWaitForAServer(mounted)) << mounted.path;
        }
    }
}

}  // namespace
}  // namespace drivlet::platform
