#include "platform/processes/piped_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <utility>

#include "platform/processes/process_stat.hpp"
#include "platform/processes/process_status.hpp"

namespace drivlet::platform {

namespace {

// Whether the whole process has ended: it may be reaped from then on, and its ID reused.
bool ended(const ChildProcess& child) {
    pollfd end{child.pidfd(), POLLIN, 0};
    return ::poll(&end, 1, 0) > 0;
}

}  // namespace

std::optional<PipedChild> PipedChild::start(const std::string& program,
                                            const std::vector<std::string>& arguments,
                                            ChildEnded ended) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd inRead(in[0]), inWrite(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd outRead(out[0]), outWrite(out[1]);

    ProgramChild started{program, {program}, std::nullopt, inRead.get(), outWrite.get()};
    started.arguments.insert(started.arguments.end(), arguments.begin(), arguments.end());
    // Its owner looks at it (mainThreadGone); once let go it is nobody's, and only `ended`
    // hears of it.
    std::optional<ChildProcess> process = startProgram(started, std::move(ended));
    if (!process) return std::nullopt;
    PipedChild child;
    child.child_ = std::move(process);
    child.input_ = std::move(inWrite);
    ::fcntl(outRead.get(), F_SETFL, O_NONBLOCK);
    child.output_ = std::move(outRead);
    return child;
}

bool PipedChild::mainThreadGone() const {
    if (!child_ || ended(*child_)) return true;
    // While a thread waits in a volume the process lives on, its leader a zombie.
    const std::optional<std::string> text = readProcessStatText(child_->pid());
    if (!text) return true;
    const std::optional<ProcessStat> stat = processStatFromText(*text);
    return !stat || stat->state == 'Z' || stat->state == 'X';
}

bool PipedChild::killed() const {
    // Its ID is looked at only while it has not ended, and so is not reaped yet.
    return child_ && !ended(*child_) && killPending(child_->pid());
}

void PipedChild::letGo() noexcept {
    input_.reset();
    output_.reset();
    if (child_) child_->kill();
    child_.reset();
}

}  // namespace drivlet::platform
