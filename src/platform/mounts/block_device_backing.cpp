#include "platform/mounts/block_device_backing.hpp"

#include <filesystem>
#include <system_error>

namespace drivlet::platform {

namespace {

namespace fs = std::filesystem;

// Far more layers than any real stack of devices; a deeper one counts as lying in a file.
constexpr int deepestStack = 16;

// `folder`: the device's folder under /sys/dev/block or a "slaves" entry of another's.
bool liesInAFile(const fs::path& folder, int depth) {
    if (depth > deepestStack) return true;
    std::error_code error;
    if (fs::exists(folder / "loop", error)) return true;
    // A partition keeps its data where its whole device does, whose folder holds its own.
    if (fs::exists(folder / "partition", error)) {
        const fs::path whole = fs::canonical(folder, error).parent_path();
        if (!error && liesInAFile(whole, depth + 1)) return true;
    }
    for (fs::directory_iterator below(folder / "slaves", error), end; !error && below != end;
         below.increment(error))
        if (liesInAFile(below->path(), depth + 1)) return true;
    return false;
}

}  // namespace

bool blockDeviceLiesInAFile(const std::string& device) {
    if (device.empty() || device.starts_with("0:")) return false;
    return liesInAFile(fs::path("/sys/dev/block") / device, 0);
}

}  // namespace drivlet::platform
