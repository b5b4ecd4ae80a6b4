#include "mount/inspect/volumes_around.hpp"

#include <chrono>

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
    const auto deadline =
        DiskQuestion::Clock::now() + std::chrono::duration_cast<DiskQuestion::Clock::duration>(
                                         std::chrono::duration<double>(seconds));
    std::vector<std::string> silent;
    for (std::size_t index = 0; index < volumes.size(); ++index) {
        // A volume that could not be asked counts as not answering: lsof must not find out.
        if (!questions[index] || !questions[index]->answerBy(deadline))
            silent.push_back(volumes[index].mountPoint);
    }
    // Questions still out are taken back as they go: their children are killed.
    return silent;
}

}  // namespace drivlet
