/*
 * Covers volumes while it is constructed, writes one question per volume to standard output, then
 * takes answers line by line from standard input through a notifier on Qt's event loop. Each
 * decoded answer goes to the gate, which says whether a mask comes off; the listeners run after
 * that. Answers handled inside the constructor reach no listener, since none can be registered
 * yet, so whoever registers one must also read the gate as it stands.
 */
#include "ui/chooser/program/qt/volume_view.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <cerrno>

#include "base/file_handle.hpp"
#include "base/posix_error.hpp"
#include "platform/mounts/mountinfo_reader.hpp"
#include "ui/chooser/wire/file_chooser_report.hpp"
#include "ui/chooser/wire/volume_answer.hpp"

namespace drivlet::chooser {

namespace {

// The volumes to cover, each covered if it can be (into `made`); those that could not be go into
// `uncovered`.
std::vector<MaskedVolume> maskVolumes(std::map<std::string, std::unique_ptr<VolumeMask>>& made,
                                      std::vector<std::string>& uncovered) {
    std::vector<platform::MountedFileSystem> rows;
    try {
        rows = platform::MountInfoReader().read();
    } catch (const Error&) {
        return {};
    }
    // What this program runs on stays in view: its own folder and the toolkit's plug-ins, which
    // load as they are needed.
    const std::vector<std::string> keep = {
        QCoreApplication::applicationDirPath().toStdString(),
        QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()};
    std::vector<MaskedVolume> masked = volumesToMask(rows, keep);
    std::vector<std::string> mountPoints;
    for (const MaskedVolume& volume : masked) mountPoints.push_back(volume.mountPoint);
    // The result lines up with the mount points by index, with null where no cover could be made.
    std::vector<std::unique_ptr<VolumeMask>> masks = VolumeMask::overEach(mountPoints);
    for (std::size_t index = 0; index < masks.size(); ++index) {
        if (masks[index])
            made[mountPoints[index]] = std::move(masks[index]);
        else
            uncovered.push_back(mountPoints[index]);
    }
    // The uncovered volumes are in this list too: the gate must know them to report paths through
    // them as silent.
    return masked;
}

// A question that cannot be written is dropped: its volume stays pending, and its mask on, until
// the input ends and the gate counts it as silent.
void ask(const std::string& mountPoint) {
    try {
        writeAllTo(STDOUT_FILENO,
                   ui::encodeFileChooserReport(ui::FileChooserReport::askVolume(mountPoint)));
    } catch (const PosixError&) {
    }
}

}  // namespace

VolumeView::VolumeView(bool ownView, std::string input) : pending_(std::move(input)) {
    std::vector<std::string> uncovered;
    if (ownView) gate_ = VolumeGate(maskVolumes(masks_, uncovered));
    // Something already waits in each of these: it stays out of every look, unasked.
    for (const std::string& mountPoint : uncovered) gate_.couldNotCover(mountPoint);
    const std::vector<std::string> questions = gate_.questions();
    // With nothing to ask, the notifier is never made and the input is left alone; readInput
    // relies on the notifier being there.
    if (questions.empty()) return;
    // The gate looks up the mask above each path, so volumes inside an uncovered one are skipped
    // along with it.
    for (const std::string& mountPoint : questions)
        if (gate_.stateOf(mountPoint) != VolumeGate::State::silent) ask(mountPoint);
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    input_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(input_.get(), &QSocketNotifier::activated, [this] { readInput(); });
    // Answers that came with the request.
    readInput();
}

void VolumeView::readInput() {
    bool ended = false;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            // EAGAIN only means the input is drained for now; any other error counts as its end.
            ended = errno != EAGAIN;
            break;
        }
        if (count == 0) {
            ended = true;
            break;
        }
        pending_.append(buffer, static_cast<std::size_t>(count));
        // Measured before lines are cut out, so the limit holds for everything read in one go, not
        // for a single line. Whole lines already read are still taken below.
        if (pending_.size() > 1024 * 1024) {
            ended = true;
            break;
        }
    }
    // A tail without its newline waits for the next read: "a\nb" takes "a" and keeps "b". The line
    // is a view into the buffer, so it is erased only after it was taken.
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        take(std::string_view(pending_).substr(0, end));
        pending_.erase(0, end + 1);
    }
    // Comes after the lines, so that answers sent just before the close still count. A closed
    // input stays readable, and the notifier would fire without end if left on.
    if (ended) {
        input_->setEnabled(false);
        gate_.noMoreAnswers();
        for (const auto& listener : listeners_) listener();
    }
}

// The mask is lifted before the listeners run, so a look they start finds the volume back in view.
// A line that does not decode changes nothing and calls nobody.
void VolumeView::take(std::string_view line) {
    const std::optional<ui::ChooserVolumeAnswer> answer = ui::decodeChooserVolumeAnswer(line);
    if (!answer) return;
    if (const std::optional<std::string> off = gate_.answer(answer->mountPoint, answer->answers))
        if (const auto mask = masks_.find(*off); mask != masks_.end()) mask->second->lift();
    for (const auto& listener : listeners_) listener();
}

}  // namespace drivlet::chooser
