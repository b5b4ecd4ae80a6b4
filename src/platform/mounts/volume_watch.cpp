#include "platform/mounts/volume_watch.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/mounts/fuse_mount_probe.hpp"

namespace drivlet::platform {

VolumeWatch::VolumeWatch(std::shared_ptr<FuseServerLookup> servers, Ask ask, Now now)
    : servers_(std::move(servers)), ask_(std::move(ask)), now_(std::move(now)) {}

std::shared_ptr<VolumeWatch> VolumeWatch::live() {
    return std::make_shared<VolumeWatch>(
        std::make_shared<ProcFuseServers>("/proc", ::getuid(),
                                          ProcFuseServers::defaultConnectionsRoot,
                                          [] { return DiskQuestion::askerProcesses(); }),
        [](const WatchedVolume& volume) -> std::shared_ptr<PendingAnswer<int>> {
            return DiskQuestion::whetherVolumeLives(
                AskedVolume{volume.key, volume.volume.path, volume.onTheWay});
        });
}

bool VolumeWatch::mayAskAgain(const Watch& watch, Clock::time_point now) {
    return now - watch.asked >= std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(askAgainSeconds));
}

VolumeWatch::Step VolumeWatch::stepFor(Watch& watch, const FuseVolume& volume, bool changed,
                                       Clock::time_point now) {
    Step step;
    // The answer, once it has come: the kernel's word on the connection.
    if (watch.question) {
        if (changed) watch.stale = true;
        if (!watch.question->ended()) {
            if (!mayAskAgain(watch, now)) return step;
            // No answer within a period: the volume's server holds the question. It is taken
            // back before anything is asked at this read, so that the volume is known not to
            // answer when it is asked again, and reads as it did.
            watch.question->withdraw();
            watch.question.reset();
            watch.stale = false;
            step.look = watch.servers.empty();
            step.ask = !step.look;
            return step;
        }
        const std::optional<int> answer = watch.question->answerBy({});
        const bool stale = watch.stale;
        watch.question.reset();
        watch.stale = false;
        if (!answer || stale) {
            // Asked again: no answer came, or it may speak of the folder's previous mount.
            step.look = watch.servers.empty();
            step.ask = !step.look;
            return step;
        }
        watch.gone = isDeadServerAnswer(*answer);
        watch.settled = true;
        if (watch.gone) {
            watch.unseen = false;
            return step;
        }
        // It lives, and has a server by now: the one in sight, or one to look for.
        step.answeredAlive = true;
        step.look = watch.servers.empty();
        return step;
    }
    if (!watch.servers.empty()) {
        bool serving = false;
        for (const FuseServer& server : watch.servers)
            if (servers_->isServing(server, volume)) serving = true;
        if (!serving) {
            // Its servers let go: one may have handed over, or the connection went with them.
            watch.servers.clear();
            step.look = true;
            return step;
        }
        // A gone volume whose stuck server keeps the device may be another volume by now.
        if (watch.askDue || (changed && watch.gone)) {
            step.ask = true;
            return step;
        }
        // Requests that waited and went were answered, or cut off with the connection.
        if (const std::optional<unsigned long> waiting = servers_->requestsWaiting(volume)) {
            const bool waited = std::exchange(watch.requestsWaited, *waiting > 0);
            if (waited && *waiting == 0) watch.requestsWaited = !mayAskAgain(watch, now);
            step.ask = waited && *waiting == 0 && mayAskAgain(watch, now);
        }
        return step;
    }
    if (!watch.settled || changed)
        step.look = true;
    else if (watch.unseen && mayAskAgain(watch, now))
        step.look = true;
    return step;
}

std::set<std::string> VolumeWatch::gone(const std::vector<WatchedVolume>& volumes, bool changed) {
    // Questions let go are destroyed (their children killed) once the lock is given up.
    std::vector<std::shared_ptr<PendingAnswer<int>>> letGo;
    std::set<std::string> result;
    std::unique_lock lock(mutex_);
    const Clock::time_point now = now_();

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

    std::vector<std::pair<const WatchedVolume*, Step>> steps;
    for (const WatchedVolume& volume : volumes) {
        const Step step = stepFor(watches_[volume.key], volume.volume, changed, now);
        if (step.look || step.ask) steps.emplace_back(&volume, step);
    }
    std::vector<FuseVolume> looked;
    for (const auto& [volume, step] : steps)
        if (step.look) looked.push_back(volume->volume);
    const std::vector<std::vector<FuseServer>> found =
        looked.empty() ? std::vector<std::vector<FuseServer>>() : servers_->serversOf(looked);

    // A question answered at once (its volume known not to answer) holds no place.
    std::size_t outstanding = 0;
    for (const auto& [key, watch] : watches_)
        if (watch.question && !watch.question->ended()) ++outstanding;
    std::size_t lookIndex = 0;
    for (auto& [volume, step] : steps) {
        Watch& watch = watches_[volume->key];
        if (step.look) {
            const std::vector<FuseServer>& servers =
                lookIndex < found.size() ? found[lookIndex] : std::vector<FuseServer>();
            ++lookIndex;
            watch.servers = servers;
            watch.requestsWaited = false;
            if (servers.empty()) {
                // Nothing in sight holds its device; only the volume itself can say whether it
                // lives. One that has just said so is asked again a period after it was last
                // asked (at this very read, when the answer is taken that late).
                watch.unseen = step.answeredAlive;
                step.ask = !step.answeredAlive || mayAskAgain(watch, now);
            } else {
                watch.unseen = false;
                const bool named =
                    std::any_of(servers.begin(), servers.end(),
                                [](const FuseServer& server) { return server.named; });
                // A server the kernel names holds this very connection: the volume lives (at a
                // folder whose previous volume was gone, it is most likely that volume's
                // successor, which its answer confirms). A process that only names the folder
                // proves nothing.
                if (!step.answeredAlive) step.ask = !named || watch.gone;
                if (named) watch.gone = false;
            }
            if (!step.ask) watch.settled = true;
        }
        if (!step.ask) continue;
        watch.settled = false;
        watch.askDue = true;
        if (outstanding < maximumQuestions && ask_) {
            watch.question = ask_(*volume);
            watch.stale = false;
            watch.asked = now;
            if (watch.question && !watch.question->ended()) ++outstanding;
            watch.askDue = !watch.question;
        }
    }

    for (const WatchedVolume& volume : volumes)
        if (watches_[volume.key].gone) result.insert(volume.key);
    lock.unlock();
    letGo.clear();
    return result;
}

void VolumeWatch::release(const std::string& key) {
    std::shared_ptr<PendingAnswer<int>> question;
    {
        const std::lock_guard lock(mutex_);
        const auto found = watches_.find(key);
        if (found == watches_.end() || !found->second.question) return;
        question = std::move(found->second.question);
        found->second.stale = false;
        found->second.settled = false;
    }
    question->withdraw();
}

std::size_t VolumeWatch::questionsOutstanding() {
    const std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [key, watch] : watches_)
        if (watch.question && !watch.question->ended()) ++count;
    return count;
}

}  // namespace drivlet::platform
