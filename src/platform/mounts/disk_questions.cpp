#include "platform/mounts/disk_questions.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bundle/bundle_location.hpp"
#include "platform/mounts/block_device_backing.hpp"
#include "platform/mounts/kept_mount_table.hpp"
#include "platform/processes/children.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet::platform {

struct DiskQuestion::Outcome {
    Outcome() = default;
    Outcome(const Outcome&) = delete;
    Outcome& operator=(const Outcome&) = delete;
    ~Outcome() {
        if (progress != nullptr) ::munmap(progress, sizeof(DiskProgress));
    }

    // When it was put.
    Clock::time_point put = Clock::now();
    // The child, once started (-1 before, 0 while it is being started).
    pid_t pid = -1;
    // The child as started: killed through it, which is safe whenever its end comes.
    std::optional<ChildProcess> process;
    // Let go, or taken away: a child not started yet never starts, a started one is killed.
    bool cancelled = false;
    // Taken back by answerUnlessHeld: one of its requests waited too long.
    bool heldTooLong = false;
    // When its child was started, and when it was killed, if it was.
    Clock::time_point started{};
    std::optional<Clock::time_point> killed;
    // Where the child publishes the step it takes (memory shared with it), null when none could
    // be had; and the volume each step lies in, from the table as it was when the child started.
    DiskProgress* progress = nullptr;
    std::vector<std::string> stepVolumes;
    // Answered at once as not answering, with no child.
    bool notAnswering = false;
    bool ended = false;
    std::optional<int> answer;
    std::optional<DiskWalkReport> walk;
};

namespace {

using Outcome = DiskQuestion::Outcome;
using Clock = DiskQuestion::Clock;

// How long the exit of this process waits for its outstanding children to end once killed.
constexpr auto exitGrace = std::chrono::seconds(2);

Clock::duration secondsOf(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

const Clock::duration held = secondsOf(DiskQuestion::heldSeconds);
const Clock::duration silent = secondsOf(DiskQuestion::notAnsweringSeconds);

// A question to put, and then its child.
struct Child {
    DiskQuestionKind kind = DiskQuestionKind::attributes;
    AskedVolume volume;
    std::string path;
    DiskQuestion::Program program;  // absent: the bundle's asking program, as it is then
    bool bundled = true;
    int report = -1;  // a walk's report pipe
    std::shared_ptr<Outcome> outcome;
    // Its volume is taken again from the table as it is before its child starts.
    bool volumeAgainAtStart = false;

    // Whether its walk may wait in the volume: the one it asks about, or one on its way that a
    // server may hold.
    bool passesThrough(const std::string& key) const {
        return volume.key == key || std::find(volume.onTheWay.begin(), volume.onTheWay.end(),
                                              key) != volume.onTheWay.end();
    }
};

// Every question not ended yet. Their children are started and their ends heard on the thread
// that reaps every child of this process (children.hpp), in passes over the list: one is asked
// for whenever a question comes or is let go, one runs after each child's end, and one at the
// next moment a question's lot may change by time alone. Only a pass, or a child's end, takes
// questions off the list.
struct Children {
    std::mutex mutex;
    std::condition_variable changed;  // a child was started, reaped or answered
    std::list<Child> outstanding;
    // A pass is asked for and has not run yet.
    bool passAskedFor = false;
    // The earliest moment a pass is due for by time.
    std::optional<Clock::time_point> timedPass;
    // Children started and not reaped yet.
    std::size_t alive = 0;
};

void endQuestions();
void passAsked();

Children& children() {
    // Never destroyed: questions may be let go while the process exits.
    static Children* const all = [] {
        auto* made = new Children;
        std::atexit(endQuestions);
        return made;
    }();
    return *all;
}

// Asks for a pass on the reaping thread, unless one is asked for already; false when that thread
// cannot be had. Under the lock.
bool askForPass(Children& all) {
    if (all.passAskedFor) return true;
    all.passAskedFor = soon(Clock::now(), passAsked);
    return all.passAskedFor;
}

// Kills the child of a question that is let go, unless it has ended; one not started yet never
// starts. Under the lock.
void cancel(Children& all, Outcome& outcome) {
    outcome.cancelled = true;
    if (outcome.process && !outcome.ended && !outcome.killed) {
        outcome.process->kill();
        outcome.killed = Clock::now();
    }
    askForPass(all);
    all.changed.notify_all();
}

bool isAlive(const Outcome& outcome) {
    // A child being started counts from the moment its place is taken (pid 0).
    return outcome.pid >= 0 && !outcome.ended;
}

// Where a live child is: the volume the step it takes now lies in, and since when. A child that
// has told no step yet is still starting: it waits in no volume, however long it takes.
struct Position {
    const std::string* volume;
    Clock::time_point since;
    bool starting = false;
};

const std::string noVolume;

Position positionOf(const Outcome& outcome, Clock::time_point now) {
    const DiskProgress word =
        outcome.progress != nullptr ? __atomic_load_n(outcome.progress, __ATOMIC_ACQUIRE) : 0;
    if (outcome.stepVolumes.empty()) return {&noVolume, outcome.started};
    // A child that has no word to tell its steps in waits, as far as anyone can tell, in the
    // volume it asks about; one that has told none yet is starting, and would start in "/".
    if (outcome.progress == nullptr) return {&outcome.stepVolumes.back(), outcome.started};
    if (word == 0 || outcome.pid <= 0) return {&outcome.stepVolumes.front(), outcome.started, true};
    const std::size_t step =
        std::min<std::size_t>(progressStep(word), outcome.stepVolumes.size() - 1);
    const auto nowMicroseconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count());
    const std::uint64_t age = progressAge(word, nowMicroseconds);
    // A step told after `now` was read comes round the modulus as a huge age.
    const Clock::time_point since =
        age >= (std::uint64_t{1} << 47) ? now : now - std::chrono::microseconds(age);
    return {&outcome.stepVolumes[step], std::max(since, outcome.started)};
}

// What becomes of a question not started yet, as the live children stand. Under the lock.
struct Lot {
    enum class Kind {
        ask,           // its child may start, when the bound has a place
        wait,          // it waits behind a child (waitingSince: that child's last step)
        notAnswering,  // a volume on its path holds a request past its deadline
    };
    Kind kind = Kind::ask;
    Clock::time_point waitingSince{};
    // When its lot may change by time alone.
    std::optional<Clock::time_point> recheck;

    void recheckAt(Clock::time_point when) {
        if (!recheck || when < *recheck) recheck = when;
    }
};

Lot lotOf(const Children& all, const Child& question, Clock::time_point now) {
    Lot lot{Lot::Kind::ask, question.outcome->put, std::nullopt};
    for (const Child& other : all.outstanding) {
        const Outcome& outcome = *other.outcome;
        if (&other == &question || !isAlive(outcome)) continue;
        const Position at = positionOf(outcome, now);
        const bool onItsPath = !at.starting && question.passesThrough(*at.volume);
        if (onItsPath && now - at.since >= silent)
            return {Lot::Kind::notAnswering, now, std::nullopt};
        const bool heldThere = onItsPath && now - at.since >= held;
        const bool sameVolume = other.volume.key == question.volume.key;
        if (!sameVolume && !heldThere) continue;
        // One child a volume: it waits behind this one until it ends, or, held on its path by
        // a volume other than the one it asks about, moves on (which only a look tells).
        lot.kind = Lot::Kind::wait;
        lot.waitingSince = std::max(lot.waitingSince, at.since);
        if (onItsPath) lot.recheckAt(at.since + silent);
        // Where it goes once it has started only its first step tells.
        if (at.starting) lot.recheckAt(now + held);
        if (heldThere && !sameVolume) lot.recheckAt(now + held);
    }
    return lot;
}

// The places the bound has, as the live children stand. Under the lock.
struct Places {
    // The children at work: not let go, and not held by a server.
    std::size_t taken = 0;
    // The last step of those children, and when the first of them would count as held.
    Clock::time_point lastStep{};
    std::optional<Clock::time_point> firstFreed;
};

Places placesOf(const Children& all, Clock::time_point now) {
    Places places;
    for (const Child& child : all.outstanding) {
        const Outcome& outcome = *child.outcome;
        if (!isAlive(outcome) || outcome.killed) continue;
        const Position at = positionOf(outcome, now);
        if (at.starting) {
            // At work until its first step, which may come at any moment: looked at again then.
            ++places.taken;
            places.lastStep = std::max(places.lastStep, at.since);
            if (!places.firstFreed || now + held < *places.firstFreed)
                places.firstFreed = now + held;
            continue;
        }
        if (now - at.since >= held) continue;
        ++places.taken;
        places.lastStep = std::max(places.lastStep, at.since);
        if (!places.firstFreed || at.since + held < *places.firstFreed)
            places.firstFreed = at.since + held;
    }
    return places;
}

// A question that may ask but finds the bound full waits for a place: its wait goes on as long as
// the children at work make steps.
void waitForAPlace(Lot& lot, const Places& places) {
    lot.kind = Lot::Kind::wait;
    lot.waitingSince = std::max(lot.waitingSince, places.lastStep);
    if (places.firstFreed) lot.recheckAt(*places.firstFreed);
}

// The report of a walk, when the child wrote one whole.
std::optional<DiskWalkReport> readReport(int pipe) {
    DiskWalkReport report;
    const ssize_t read = ::read(pipe, &report, sizeof report);
    if (read < static_cast<ssize_t>(walkReportSize(0)) || report.steps > maximumWalkSteps ||
        static_cast<std::size_t>(read) != walkReportSize(report.steps))
        return std::nullopt;
    return report;
}

// A question let go or answered as not answering before its child started ends without one.
bool endedUnstarted(Child& child) {
    Outcome& outcome = *child.outcome;
    if (outcome.pid >= 0) return false;
    outcome.ended = outcome.cancelled || outcome.notAnswering;
    return outcome.ended;
}

// The asking program beside this one in its bundle, as it is now; none for a program outside a
// bundle, or when the program is not there (any more).
std::optional<std::string> askingProgram() {
    const std::optional<std::string> bundle = mainBundleFolder();
    if (!bundle) return std::nullopt;
    std::string path = bundleHelperPath(*bundle, diskQuestionsProgramName);
    if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
    return path;
}

// The fork's question, made before it: the child may only read it.
struct Asking {
    DiskQuestionKind kind;
    const char* mountPoint;
    const char* path;
    DiskProgress* progress;
};

int askInChild(void* context) noexcept {
    const auto* asking = static_cast<const Asking*>(context);
    return answerDiskQuestion(asking->kind, asking->mountPoint, asking->path, asking->progress);
}

// A memory file of one progress word, and the word mapped, shared with whoever maps the file or
// is a copy of this process; an invalid file and null when none can be had.
UniqueFd progressFile(DiskProgress*& word) {
    word = nullptr;
    UniqueFd file(::memfd_create("disk-question", MFD_CLOEXEC));
    if (!file.valid() || ::ftruncate(file.get(), sizeof(DiskProgress)) != 0) return {};
    void* shared =
        ::mmap(nullptr, sizeof(DiskProgress), PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
    if (shared == MAP_FAILED) return {};
    word = static_cast<DiskProgress*>(shared);
    return file;
}

// Starts the child: the asking program, which the kernel starts without copying this process
// (its memory and page tables, which copying makes costly), or, when there is none or it cannot
// be started, a copy of this process.
// `report`: the write end of the report's pipe, which becomes the child's standard output; -1
// for none. `progress`: the memory file the child publishes its steps in (its standard input),
// and that file mapped here (inherited by a copy of this process); -1 and null for none.
std::optional<ChildProcess> startAsking(const Child& child,
                                        const std::optional<std::string>& program, int report,
                                        int progressInput, DiskProgress* progress,
                                        const ChildEnded& ended) {
    if (program) {
        ProgramChild asking{*program,
                            {std::string(diskQuestionsProgramName), diskQuestionWord(child.kind),
                             child.volume.mountPoint, child.path},
                            std::vector<std::string>{},
                            progressInput,
                            report};
        if (std::optional<ChildProcess> started = startProgram(asking, ended)) return started;
    }
    Asking asking{child.kind, child.volume.mountPoint.c_str(), child.path.c_str(), progress};
    return startWork(askInChild, &asking, report, ended);
}

void pass(Children& all, std::unique_lock<std::mutex>& lock);

// The end of a question's child, on the reaping thread: its answer, and a pass, for its volume
// and its place are free.
void childEnded(const std::shared_ptr<Outcome>& outcome, const ChildEnd& end) {
    Children& all = children();
    std::unique_lock lock(all.mutex);
    const auto found = std::find_if(all.outstanding.begin(), all.outstanding.end(),
                                    [&](const Child& child) { return child.outcome == outcome; });
    if (found == all.outstanding.end()) return;
    outcome->ended = true;
    if (end.exitStatus && *end.exitStatus != volumeNotAsked) outcome->answer = end.exitStatus;
    if (found->report >= 0) {
        // Written whole before the child exited, or not at all.
        if (outcome->answer == 0) outcome->walk = readReport(found->report);
        if (outcome->answer == 0 && !outcome->walk) outcome->answer.reset();
        ::close(found->report);
    }
    --all.alive;
    all.outstanding.erase(found);
    all.changed.notify_all();
    pass(all, lock);
}

// The rows the table had as kept, or freshly read, on this thread.
KeptMountTable::Rows tableRows(bool fresh) {
    return fresh ? KeptMountTable::freshRows() : KeptMountTable::rows();
}

// The volume `path` lies on, as `rows` list it; the root, unknown, when the table could not be
// read (counted with every other question whose volume is unknown).
AskedVolume volumeOfPath(const KeptMountTable::Rows& rows, const std::string& path) {
    return rows ? volumeOf(*rows, path) : AskedVolume{"", "/"};
}

// Starts the child of a question, without the lock: starting a child waits for it to be
// started, which no caller waits for. A child that cannot be started ends the question without
// an answer; one whose question was let go meanwhile is killed at once. On the reaping thread,
// so the child's end is heard only once this is done. `rows`: the table as its volume was taken
// from it.
void start(Children& all, std::unique_lock<std::mutex>& lock, Child& child,
           const KeptMountTable::Rows& rows) {
    const Child asked{child.kind,    child.volume, child.path, child.program,
                      child.bundled, -1,           nullptr};
    Outcome& outcome = *child.outcome;
    // Its place is taken from now on: no other child of its volume starts meanwhile.
    outcome.pid = 0;
    outcome.started = Clock::now();
    static const std::vector<MountedFileSystem> noRows;
    outcome.stepVolumes = volumesOfSteps(rows ? *rows : noRows, asked.path, asked.volume);
    ++all.alive;
    lock.unlock();
    DiskProgress* progress = nullptr;
    const UniqueFd progressShared = progressFile(progress);
    const std::optional<std::string> program = asked.bundled ? askingProgram() : asked.program;
    int report[2] = {-1, -1};
    std::optional<ChildProcess> process;
    if (asked.kind != DiskQuestionKind::walk ||
        (::pipe2(report, O_CLOEXEC) == 0 && ::fcntl(report[0], F_SETFL, O_NONBLOCK) == 0))
        process = startAsking(
            asked, program, report[1], progressShared.get(), progress,
            [outcome = child.outcome](const ChildEnd& end) { childEnded(outcome, end); });
    if (report[1] >= 0) ::close(report[1]);
    lock.lock();
    outcome.progress = progress;
    if (!process) {
        if (report[0] >= 0) ::close(report[0]);
        --all.alive;
        outcome.pid = -1;
        outcome.cancelled = true;
        all.changed.notify_all();
        return;
    }
    outcome.pid = process->pid();
    outcome.process = std::move(process);
    child.report = report[0];
    if (outcome.cancelled) {
        outcome.process->kill();
        outcome.killed = Clock::now();
    }
    all.changed.notify_all();
}

// One pass, on the reaping thread, under the lock.
void pass(Children& all, std::unique_lock<std::mutex>& lock) {
    // In the order put: a question whose path holds no child it must wait behind starts one
    // while the bound has a place; one whose path leads through a volume that holds a request
    // past its deadline is answered at once.
    std::optional<Clock::time_point> nextLook;
    const auto lookAt = [&](const std::optional<Clock::time_point>& when) {
        if (when && (!nextLook || *when < *nextLook)) nextLook = when;
    };
    for (Child& child : all.outstanding) {
        Outcome& outcome = *child.outcome;
        if (outcome.pid >= 0 || outcome.cancelled || outcome.notAnswering) continue;
        KeptMountTable::Rows rows;
        if (std::exchange(child.volumeAgainAtStart, false)) {
            // The table may be read here, on this thread, never on the caller's.
            lock.unlock();
            rows = tableRows(true);
            AskedVolume volume = volumeOfPath(rows, child.path);
            lock.lock();
            child.volume = std::move(volume);
            if (outcome.cancelled) continue;
        }
        const Clock::time_point now = Clock::now();
        Lot lot = lotOf(all, child, now);
        if (lot.kind == Lot::Kind::notAnswering) {
            outcome.notAnswering = true;
            all.changed.notify_all();
            continue;
        }
        if (lot.kind == Lot::Kind::ask) {
            const Places places = placesOf(all, now);
            if (places.taken < DiskQuestion::maximumAskers) {
                if (!rows) {
                    lock.unlock();
                    rows = tableRows(false);
                    lock.lock();
                    if (outcome.cancelled) continue;
                }
                start(all, lock, child, rows);
                continue;
            }
            waitForAPlace(lot, places);
        }
        lookAt(lot.recheck);
    }
    if (std::erase_if(all.outstanding, endedUnstarted) > 0 || all.outstanding.empty())
        all.changed.notify_all();
    if (nextLook && (!all.timedPass || *nextLook < *all.timedPass) && soon(*nextLook, [] {
            Children& all = children();
            std::unique_lock lock(all.mutex);
            if (all.timedPass && *all.timedPass <= Clock::now()) all.timedPass.reset();
            pass(all, lock);
        }))
        all.timedPass = nextLook;
}

void passAsked() {
    Children& all = children();
    std::unique_lock lock(all.mutex);
    all.passAskedFor = false;
    pass(all, lock);
}

// At the exit of this process: every outstanding question is let go, its child killed and reaped
// once it has ended.
void endQuestions() {
    Children& all = children();
    std::unique_lock lock(all.mutex);
    for (Child& child : all.outstanding) cancel(all, *child.outcome);
    all.changed.wait_for(lock, exitGrace, [&] { return all.outstanding.empty(); });
}

// Adds a question for a pass to start; absent when no pass can run. A question whose path leads
// through a volume known not to answer is answered at once, and no pass sees it.
std::shared_ptr<Outcome> add(Child child) {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    child.outcome = std::make_shared<Outcome>();
    if (lotOf(all, child, Clock::now()).kind == Lot::Kind::notAnswering) {
        child.outcome->notAnswering = true;
        child.outcome->ended = true;
        return child.outcome;
    }
    if (!askForPass(all)) return nullptr;
    std::shared_ptr<Outcome> outcome = child.outcome;
    all.outstanding.push_back(std::move(child));
    return outcome;
}

}  // namespace

namespace {

// Whether the mount at `point` lies on the way to `path`: at it, or at a folder it starts with,
// component by component.
bool onTheWay(const std::string& point, const std::string& path) {
    if (point == "/") return true;
    return path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
}

}  // namespace

bool mayWaitForAServer(const MountedFileSystem& row) {
    static constexpr std::string_view local[] = {"ext2",  "ext3", "ext4",  "xfs",
                                                 "btrfs", "f2fs", "tmpfs", "ramfs"};
    if (row.userSpace || std::find(std::begin(local), std::end(local), row.type) == std::end(local))
        return true;
    return !dataOnLocalDevices(row);
}

AskedVolume volumeOf(const std::vector<MountedFileSystem>& rows, const std::string& path) {
    return volumesOf(rows, {path}).front();
}

std::vector<AskedVolume> volumesOf(const std::vector<MountedFileSystem>& rows,
                                   const std::vector<std::string>& paths) {
    // Each row's verdict, asked at its first use: -1 not yet, else whether it may wait.
    std::vector<signed char> verdicts(rows.size(), -1);
    const auto mayWait = [&](std::size_t index) {
        if (verdicts[index] < 0) verdicts[index] = mayWaitForAServer(rows[index]) ? 1 : 0;
        return verdicts[index] == 1;
    };
    std::vector<AskedVolume> volumes;
    volumes.reserve(paths.size());
    for (const std::string& path : paths) {
        AskedVolume volume{"", "/"};
        std::vector<std::string> waiting;
        std::optional<std::size_t> last;
        for (std::size_t index = 0; index < rows.size(); ++index) {
            if (!onTheWay(rows[index].path, path)) continue;
            if (last && mayWait(*last)) waiting.push_back(volumeKey(rows[*last]));
            last = index;
        }
        if (last) volume = {volumeKey(rows[*last]), rows[*last].path, std::move(waiting)};
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

std::vector<std::string> volumesOfSteps(const std::vector<MountedFileSystem>& rows,
                                        const std::string& path, const AskedVolume& volume) {
    const auto componentsOf = [](std::string_view text) {
        std::size_t count = 0;
        for (std::size_t at = 0; at < text.size(); ++at)
            if (text[at] != '/' && (at == 0 || text[at - 1] == '/')) ++count;
        return count;
    };
    const std::size_t steps = componentsOf(path);
    const std::size_t asked = std::min(componentsOf(volume.mountPoint), steps);
    std::vector<std::string> volumes(steps + 1, volume.key);
    // Above the asked volume's mount point, each folder lies on the mount listed last at it or
    // at a folder it starts with: in table order, a later row wins every step it covers.
    std::fill(volumes.begin(), volumes.begin() + static_cast<std::ptrdiff_t>(asked), "");
    for (const MountedFileSystem& row : rows) {
        if (!onTheWay(row.path, path)) continue;
        const std::string key = volumeKey(row);
        for (std::size_t step = componentsOf(row.path); step < asked; ++step) volumes[step] = key;
    }
    return volumes;
}

bool onlyLocalVolumesOnTheWay(const std::vector<MountedFileSystem>& rows, const std::string& path) {
    // Even a mount that a later one hides counts: a walk may pass through its folders first.
    return std::none_of(rows.begin(), rows.end(), [&](const MountedFileSystem& row) {
        return onTheWay(row.path, path) && mayWaitForAServer(row);
    });
}

std::shared_ptr<DiskQuestion> DiskQuestion::ask(DiskQuestionKind kind, const AskedVolume& volume,
                                                const std::string& path, const Program& program) {
    std::shared_ptr<Outcome> outcome =
        add(Child{kind, volume, path, program, !program, -1, nullptr});
    if (!outcome) return nullptr;
    return std::make_shared<DiskQuestion>(std::move(outcome));
}

std::shared_ptr<DiskQuestion> DiskQuestion::whetherVolumeLives(const AskedVolume& volume) {
    return ask(DiskQuestionKind::attributes, volume, volume.mountPoint);
}

std::optional<int> DiskQuestion::readVolumeRootWithin(const AskedVolume& volume, double seconds) {
    const auto question = ask(DiskQuestionKind::listing, volume, volume.mountPoint);
    if (!question) return std::nullopt;
    if (const auto answer = question->answerUnlessHeld(seconds)) return answer;
    // Taken back, nothing of this process stays in the volume but the child, which holds no other
    // mount.
    if (question->notAnswering() || question->heldTooLong()) return ETIMEDOUT;
    return std::nullopt;
}

std::shared_ptr<DiskQuestion> DiskQuestion::walkTo(const std::string& path,
                                                   const Program& program) {
    std::shared_ptr<Outcome> outcome =
        add(Child{DiskQuestionKind::walk, volumeOfPath(KeptMountTable::rows(), path), path, program,
                  !program, -1, nullptr, true});
    if (!outcome) return nullptr;
    return std::make_shared<DiskQuestion>(std::move(outcome));
}

std::shared_ptr<DiskQuestion> DiskQuestion::walkTo(const AskedVolume& volume,
                                                   const std::string& path,
                                                   const Program& program) {
    return ask(DiskQuestionKind::walk, volume, path, program);
}

DiskQuestion::~DiskQuestion() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    if (!outcome_->ended) cancel(all, *outcome_);
}

std::optional<int> DiskQuestion::answerBy(Clock::time_point deadline) {
    Children& all = children();
    std::unique_lock lock(all.mutex);
    // A question taken back gets no answer any more: nobody waits for its child's end.
    all.changed.wait_until(lock, deadline, [&] {
        return outcome_->ended || outcome_->cancelled || outcome_->notAnswering;
    });
    return outcome_->answer;
}

bool DiskQuestion::ended() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    return outcome_->ended || outcome_->notAnswering;
}

void DiskQuestion::withdraw() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    if (!outcome_->ended) cancel(all, *outcome_);
}

Clock::time_point DiskQuestion::waitingSince() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    const Clock::time_point now = Clock::now();
    if (outcome_->pid >= 0) return positionOf(*outcome_, now).since;
    const auto found = std::find_if(all.outstanding.begin(), all.outstanding.end(),
                                    [&](const Child& child) { return child.outcome == outcome_; });
    if (found == all.outstanding.end()) return outcome_->put;
    Lot lot = lotOf(all, *found, now);
    if (lot.kind == Lot::Kind::ask) {
        const Places places = placesOf(all, now);
        if (places.taken >= maximumAskers) waitForAPlace(lot, places);
    }
    return lot.waitingSince;
}

std::optional<int> DiskQuestion::answerUnlessHeld(double seconds) {
    const Clock::duration allowed = secondsOf(seconds);
    for (;;) {
        // Each wait ends when the request waited for now would be past its deadline; whatever
        // came meanwhile (an answer, a step) is looked at then.
        const Clock::time_point deadline = waitingSince() + allowed;
        if (std::optional<int> answer = answerBy(deadline)) return answer;
        Children& all = children();
        std::unique_lock lock(all.mutex);
        if (outcome_->ended || outcome_->cancelled || outcome_->notAnswering) return std::nullopt;
        lock.unlock();
        if (Clock::now() < waitingSince() + allowed) continue;
        lock.lock();
        if (outcome_->ended) return outcome_->answer;
        outcome_->heldTooLong = true;
        cancel(all, *outcome_);
        return std::nullopt;
    }
}

bool DiskQuestion::heldTooLong() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    return outcome_->heldTooLong;
}

bool DiskQuestion::notAnswering() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    return outcome_->notAnswering;
}

pid_t DiskQuestion::child() {
    Children& all = children();
    std::unique_lock lock(all.mutex);
    all.changed.wait_for(lock, std::chrono::seconds(30), [&] {
        return outcome_->pid > 0 || outcome_->ended || outcome_->notAnswering ||
               (outcome_->cancelled && outcome_->pid < 0);
    });
    return outcome_->pid > 0 ? outcome_->pid : -1;
}

std::optional<DiskWalkReport> DiskQuestion::walk() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    return outcome_->walk;
}

void DiskQuestion::withdrawVolume(const std::string& key) {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    // Every question that may wait in it: about it, passing through it, or waiting there now.
    const Clock::time_point now = Clock::now();
    for (Child& child : all.outstanding) {
        const Outcome& outcome = *child.outcome;
        if (outcome.ended) continue;
        if (child.passesThrough(key) ||
            (isAlive(outcome) && *positionOf(outcome, now).volume == key))
            cancel(all, *child.outcome);
    }
}

std::size_t DiskQuestion::askersAlive() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    return all.alive;
}

std::vector<pid_t> DiskQuestion::askerProcesses() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    std::vector<pid_t> processes;
    for (const Child& child : all.outstanding)
        if (child.outcome->pid > 0) processes.push_back(child.outcome->pid);
    return processes;
}

std::size_t DiskQuestion::askersAliveFor(const std::string& key) {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    const Clock::time_point now = Clock::now();
    std::size_t count = 0;
    for (const Child& child : all.outstanding)
        if (isAlive(*child.outcome) && *positionOf(*child.outcome, now).volume == key) ++count;
    return count;
}

std::size_t DiskQuestion::askersBound() {
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    return placesOf(all, Clock::now()).taken;
}

}  // namespace drivlet::platform
