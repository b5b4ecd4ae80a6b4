#include "platform/mounts/block_device_backing.hpp"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace drivlet::platform {

namespace {

namespace fs = std::filesystem;

// Far more layers than any real stack of devices; a deeper one counts as not local.
constexpr int deepestStack = 16;

bool isMemoryDisk(std::string_view name) {
    return name.starts_with("zram") || name.starts_with("ram");
}

// Whether a component of the device's place among the kernel's devices is an iSCSI session: a
// disk that the network carries.
bool carriedByTheNetwork(const fs::path& place) {
    for (const fs::path& part : place) {
        const std::string name = part.string();
        if (name.size() > 7 && name.starts_with("session") &&
            name.find_first_not_of("0123456789", 7) == std::string::npos)
            return true;
    }
    return false;
}

// `folder`: a device's folder among the kernel's devices (or a link to it).
bool keepsDataLocally(const fs::path& folder, int depth) {
    if (depth > deepestStack) return false;
    std::error_code error;
    const fs::path device = fs::canonical(folder, error);
    if (error) return false;
    // A partition keeps its data where its whole device does.
    if (fs::exists(device / "partition", error))
        return keepsDataLocally(device.parent_path(), depth + 1);
    // A mapping or an array keeps them where the devices it is built on do.
    bool builtOnOthers = false;
    for (fs::directory_iterator below(device / "slaves", error), end; !error && below != end;
         below.increment(error)) {
        builtOnOthers = true;
        if (!keepsDataLocally(below->path(), depth + 1)) return false;
    }
    if (builtOnOthers) return true;
    // A device with no hardware beneath it: a loop device, a network block device, one served by
    // a program; only a memory disk keeps its data here.
    if (device.string().find("/devices/virtual/") != std::string::npos)
        return isMemoryDisk(device.filename().string());
    return !carriedByTheNetwork(device);
}

// The folder of the block device a file system names as its source ("/dev/NAME" or
// "/dev/mapper/NAME"); empty when it names none the kernel lists.
fs::path sourceDevice(const std::string& source, const fs::path& sys) {
    constexpr std::string_view devices = "/dev/", mapper = "mapper/";
    if (!source.starts_with(devices)) return {};
    const std::string name = source.substr(devices.size());
    std::error_code error;
    if (name.starts_with(mapper)) {
        const std::string mapped = name.substr(mapper.size());
        for (fs::directory_iterator block(sys / "block", error), end; !error && block != end;
             block.increment(error)) {
            std::error_code unread;
            if (!fs::exists(block->path() / "dm" / "name", unread)) continue;
            std::string text;
            if (FILE* file = std::fopen((block->path() / "dm" / "name").c_str(), "re")) {
                char line[256];
                if (std::fgets(line, sizeof line, file) != nullptr) text = line;
                std::fclose(file);
            }
            while (!text.empty() && text.back() == '\n') text.pop_back();
            if (text == mapped) return block->path();
        }
        return {};
    }
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return {};
    const fs::path device = sys / "class" / "block" / name;
    return fs::exists(device, error) ? device : fs::path();
}

// The devices of the file system whose device `named` is, as the kernel lists them for a file
// system that spans several (btrfs); `named` alone otherwise.
std::vector<fs::path> devicesBeside(const fs::path& named, const fs::path& sys) {
    const std::string name = named.filename().string();
    std::error_code error;
    for (fs::directory_iterator system(sys / "fs" / "btrfs", error), end; !error && system != end;
         system.increment(error)) {
        std::error_code missing;
        if (!fs::exists(system->path() / "devices" / name, missing)) continue;
        std::vector<fs::path> all;
        for (fs::directory_iterator device(system->path() / "devices", missing), last;
             !missing && device != last; device.increment(missing))
            all.push_back(device->path());
        return all;
    }
    return {named};
}

}  // namespace

bool dataOnLocalDevices(const MountedFileSystem& row, const std::string& sysRoot) {
    // A row with no device told is judged by its kind alone.
    if (row.device.empty()) return true;
    const fs::path sys(sysRoot);
    if (!row.device.starts_with("0:"))
        return keepsDataLocally(sys / "dev" / "block" / row.device, 0);
    // An anonymous device: a memory file system holds its data itself; any other names its
    // device as its source, or cannot be told.
    if (row.type == "tmpfs" || row.type == "ramfs") return true;
    const fs::path named = sourceDevice(row.source, sys);
    if (named.empty()) return false;
    for (const fs::path& device : devicesBeside(named, sys))
        if (!keepsDataLocally(device, 0)) return false;
    return true;
}

}  // namespace drivlet::platform
