#include "platform/mounts/volume_watch.hpp"

#include <chrono>
#include <utility>

#include "platform/mounts/fuse_mount_probe.hpp"

namespace drivlet::platform {

VolumeWatch::VolumeWatch(std::shared_ptr<FuseServerLookup> servers, Ask ask)
    : servers_(std::move(servers)), ask_(std::move(ask)) {}

std::shared_ptr<VolumeWatch> VolumeWatch::live() {
    return std::make_shared<VolumeWatch>(
        std::make_shared<ProcFuseServers>(),
        [](const std::string& path) -> std::shared_ptr<PendingVolumeAnswer> {
            return VolumeQuestion::ask(path, VolumeQuestionKind::attributes);
        });
}

bool VolumeWatch::needsMatching(Watch& watch, const FuseVolume& volume, bool changed,
                                bool& serversEnded) {
    serversEnded = false;
    if (!watch.servers.empty()) {
        for (const FuseServer& server : watch.servers)
            if (servers_->isServing(server, volume)) return false;
        watch.servers.clear();
        serversEnded = true;
        return true;
    }
    if (watch.question) {
        if (changed) watch.stale = true;
        if (!watch.question->ended()) return false;
        const std::optional<int> answer = watch.question->answerBy({});
        const bool stale = watch.stale;
        watch.question.reset();
        watch.stale = false;
        if (answer && !stale) {
            watch.gone = isDeadServerAnswer(*answer);
            watch.settled = true;
            watch.answeredAlive = !watch.gone;
            return watch.answeredAlive;
        }
        return true;
    }
    return !watch.settled || changed;
}

std::set<std::string> VolumeWatch::gone(const std::vector<WatchedVolume>& volumes, bool changed) {
    // Questions let go are destroyed (their children killed) once the lock is given up.
    std::vector<std::shared_ptr<PendingVolumeAnswer>> letGo;
    std::set<std::string> result;
    std::unique_lock lock(mutex_);

    std::set<std::string> listed;
    for (const WatchedVolume& volume : volumes) listed.insert(volume.key);
    for (auto watch = watches_.begin(); watch != watches_.end();) {
        if (listed.contains(watch->first)) {
            ++watch;
            continue;
        }
        if (watch->second.question) letGo.push_back(std::move(watch->second.question));
        watch = watches_.erase(watch);
    }

    // The volumes to match, each with whether its servers ended at this read.
    std::vector<std::pair<const WatchedVolume*, bool>> matching;
    for (const WatchedVolume& volume : volumes) {
        bool serversEnded = false;
        if (needsMatching(watches_[volume.key], volume.volume, changed, serversEnded))
            matching.emplace_back(&volume, serversEnded);
    }
    if (!matching.empty()) {
        std::vector<FuseVolume> looked;
        looked.reserve(matching.size());
        for (const auto& [volume, ended] : matching) looked.push_back(volume->volume);
        const std::vector<std::vector<FuseServer>> found = servers_->serversOf(looked);
        std::size_t outstanding = 0;
        for (const auto& [key, watch] : watches_)
            if (watch.question) ++outstanding;
        for (std::size_t index = 0; index < matching.size(); ++index) {
            const auto& [volume, serversEnded] = matching[index];
            Watch& watch = watches_[volume->key];
            const bool answeredAlive = std::exchange(watch.answeredAlive, false);
            watch.settled = false;
            if (index < found.size() && !found[index].empty()) {
                watch.servers = found[index];
                watch.gone = false;
                continue;
            }
            // It lives by its answer, and its server runs where this process cannot look.
            if (answeredAlive) {
                watch.settled = true;
                continue;
            }
            // Its servers were seen to end, and nothing else serves it: its connection is cut.
            if (serversEnded) {
                watch.gone = true;
                if (!changed) {
                    watch.settled = true;
                    continue;
                }
            }
            if (outstanding < maximumQuestions && ask_) {
                watch.question = ask_(volume->volume.path);
                watch.stale = false;
                if (watch.question) ++outstanding;
            }
        }
    }

    for (const WatchedVolume& volume : volumes)
        if (watches_[volume.key].gone) result.insert(volume.key);
    lock.unlock();
    letGo.clear();
    return result;
}

void VolumeWatch::release(const std::string& key) {
    std::shared_ptr<PendingVolumeAnswer> question;
    {
        const std::lock_guard lock(mutex_);
        const auto found = watches_.find(key);
        if (found == watches_.end() || !found->second.question) return;
        question = std::move(found->second.question);
        found->second.stale = false;
        found->second.settled = false;
    }
    question->withdraw(PendingVolumeAnswer::Clock::now() +
                       std::chrono::duration_cast<PendingVolumeAnswer::Clock::duration>(
                           std::chrono::duration<double>(releaseSeconds)));
}

std::size_t VolumeWatch::questionsOutstanding() {
    const std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [key, watch] : watches_)
        if (watch.question) ++count;
    return count;
}

}  // namespace drivlet::platform
