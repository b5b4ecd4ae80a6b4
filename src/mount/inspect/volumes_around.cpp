#include "mount/inspect/volumes_around.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/mounts/disk_answer.hpp"

namespace drivlet {

std::vector<platform::MountedFileSystem> SystemVolumesAround::mounts() {
    return platform::MountInfoReader().read();
}

std::vector<std::string> SystemVolumesAround::notAnswering(
    const std::vector<platform::AskedVolume>& volumes, double seconds) {
    using platform::DiskQuestion;
    std::vector<std::shared_ptr<DiskQuestion>> questions;
    questions.reserve(volumes.size());
    for (const platform::AskedVolume& volume : volumes)
        questions.push_back(DiskQuestion::whetherVolumeLives(volume));
    std::vector<std::string> silent;
    for (std::size_t index = 0; index < volumes.size(); ++index) {
        // A volume that could not be asked counts as not answering: lsof must not find out. All
        // were put at once: each is waited for while its requests each answer in time.
        if (!questions[index] || !questions[index]->answerUnlessHeld(seconds))
            silent.push_back(volumes[index].mountPoint);
    }
    // Questions still out are taken back as they go: their children are killed.
    return silent;
}

std::vector<pid_t> SystemVolumesAround::askingProcesses() {
    std::vector<pid_t> found;
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) return found;
    const std::size_t nameSize = std::strlen(platform::askingProcessName);
    while (const dirent* entry = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != 0) continue;
        const std::string path = std::string("/proc/") + entry->d_name + "/comm";
        const int comm = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (comm < 0) continue;
        char name[32];
        const ssize_t read = ::read(comm, name, sizeof name);
        ::close(comm);
        // The kernel ends the name with a newline.
        if (read == static_cast<ssize_t>(nameSize + 1) &&
            std::memcmp(name, platform::askingProcessName, nameSize) == 0)
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(processes);
    return found;
}

}  // namespace drivlet
