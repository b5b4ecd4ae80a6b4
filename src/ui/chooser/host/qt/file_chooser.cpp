#include "ui/chooser/host/qt/file_chooser.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaEnum>
#include <QPalette>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "base/file_handle.hpp"
#include "base/posix_error.hpp"
#include "platform/bundle/bundle_location.hpp"
#include "platform/processes/piped_child.hpp"
#include "platform/processes/thread_wait.hpp"
#include "ui/chooser/host/chooser_hold_watch.hpp"
#include "ui/chooser/host/chooser_leftovers.hpp"
#include "ui/chooser/host/chooser_volume_questions.hpp"
#include "ui/chooser/host/qt/chooser_input_drop.hpp"
#include "ui/chooser/host/qt/chooser_window.hpp"
#include "ui/chooser/wire/file_chooser_report.hpp"
#include "ui/chooser/wire/volume_answer.hpp"
#include "ui/common/qt/drivlet_palette.hpp"

namespace drivlet::ui {

namespace {

constexpr std::string_view chooserProgramName = "DrivletFileChooser";

// How often the wait looks whether the chooser's window or its main thread has gone, or its main
// thread is held: the user gets the application back within this much of either.
constexpr int lookEveryMilliseconds = 100;

QString& programOverride() {
    static QString program;
    return program;
}

// The chooser program of this program's bundle, as it is now; empty when there is none.
std::string chooserProgram() {
    if (!programOverride().isEmpty()) return programOverride().toStdString();
    const std::optional<std::string> bundle = platform::mainBundleFolder();
    if (!bundle) return {};
    const std::string path = platform::bundleHelperPath(*bundle, chooserProgramName);
    if (::access(path.c_str(), X_OK) != 0) return {};
    return path;
}

// Drivlet's colours, for the chooser to take.
std::vector<ChooserColour> paletteOf(const QPalette& palette) {
    std::vector<ChooserColour> colours;
    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    for (int index = 0; index < roles.keyCount(); ++index) {
        const auto role = static_cast<QPalette::ColorRole>(roles.value(index));
        if (role == QPalette::NoRole || role >= QPalette::NColorRoles) continue;
        const auto name = [&](QPalette::ColorGroup group) {
            return palette.color(group, role).name(QColor::HexArgb).toStdString();
        };
        colours.push_back({roles.key(index), name(QPalette::Active), name(QPalette::Inactive),
                           name(QPalette::Disabled)});
    }
    return colours;
}

// The request with the window to stand above and the colours to take.
FileChooserRequest aboveWindow(QWidget* parent, FileChooserRequest request) {
    QWidget* window = parent != nullptr ? parent->window() : nullptr;
    // The chooser is lists mostly: it highlights as Drivlet's lists do, where the window's own
    // accent (a light gold in dark windows) would carry their white text unreadably.
    request.palette = paletteOf(
        withSelectionTint(window != nullptr ? window->palette() : QGuiApplication::palette()));
    if (window == nullptr || !window->isVisible()) return request;
    ChooserParentWindow above;
    // Only an X window can be stood above by another program.
    if (QGuiApplication::platformName() == QStringLiteral("xcb") && window->windowHandle())
        above.window = static_cast<std::uint64_t>(window->winId());
    const QRect inside = window->geometry();
    above.x = inside.x();
    above.y = inside.y();
    above.width = inside.width();
    above.height = inside.height();
    // The frame as far as the window manager has drawn it (none off X, or before it framed it).
    const QRect frame = window->frameGeometry();
    if (frame.contains(inside)) {
        above.frameLeft = inside.left() - frame.left();
        above.frameTop = inside.top() - frame.top();
        above.frameRight = frame.right() - inside.right();
        above.frameBottom = frame.bottom() - inside.bottom();
    }
    request.parent = above;
    return request;
}

// What goes to the chooser's input after the request, as far as its pipe takes it now: the rest
// when the pipe has room again. The application never waits for a chooser to read.
class InputWriter {
  public:
    explicit InputWriter(const platform::PipedChild& child)
        : child_(child), room_(child.input(), QSocketNotifier::Write) {
        room_.setEnabled(false);
        QObject::connect(&room_, &QSocketNotifier::activated, [this] { flush(); });
    }

    void write(const std::string& line) {
        pending_ += line;
        flush();
    }
    // Writes nothing more.
    void stop() {
        pending_.clear();
        room_.setEnabled(false);
    }

  private:
    void flush() {
        while (!pending_.empty() && child_.input() >= 0) {
            const ssize_t count = ::write(child_.input(), pending_.data(), pending_.size());
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            pending_.erase(0, static_cast<std::size_t>(count));
        }
        room_.setEnabled(!pending_.empty() && child_.input() >= 0);
    }

    const platform::PipedChild& child_;
    QSocketNotifier room_;
    std::string pending_;
};

// The chooser's reports as they come, line by line.
class ReportReader {
  public:
    explicit ReportReader(int descriptor) : descriptor_(descriptor) {}

    // Reads what is there now; false once the output has ended (or holds no report).
    bool readAvailable() {
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(descriptor_, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) return errno == EAGAIN;
            if (count == 0) return false;
            pending_.append(buffer, static_cast<std::size_t>(count));
            for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
                const std::optional<FileChooserReport> report =
                    decodeFileChooserReport(std::string_view(pending_).substr(0, end));
                pending_.erase(0, end + 1);
                if (!report) return false;
                if (report->kind == FileChooserReport::Kind::shown) {
                    window = report->window;
                } else if (report->kind == FileChooserReport::Kind::volume) {
                    asked.push_back(std::move(report->chosen));
                } else {
                    answer = report;
                    return false;
                }
            }
            if (pending_.size() > fileChooserReportLimit) return false;
        }
    }

    std::optional<std::uint64_t> window;
    std::optional<FileChooserReport> answer;
    // The volumes asked about, not yet handed on.
    std::vector<std::string> asked;

  private:
    int descriptor_;
    std::string pending_;
};

// Tells the user `text` over `parent` (over no window once that has gone), and returns once they
// have read it, or once the box has gone with its parent: the sheet a chooser was opened from may
// be taken down meanwhile, and with it every child it has, which a box of the caller's own (on
// its stack) would not survive.
void tellUser(QWidget* parent, const char* text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Drivlet"),
                                QString::fromUtf8(text), QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->exec();
}

}  // namespace

void useFileChooserProgram(const QString& path) {
    programOverride() = path;
}

bool fileChooserIsUp() {
    return ChooserInputDrop::active();
}

std::optional<QString> runFileChooser(QWidget* parent, const FileChooserRequest& request) {
    const std::string program = chooserProgram();
    if (!program.empty() && !ChooserLeftovers::mayOpenAnother()) {
        tellUser(parent, choosersLeftWaitingText);
        return std::nullopt;
    }
    std::optional<platform::PipedChild> child;
    if (!program.empty()) child = ChooserLeftovers::start(program);
    if (!child) {
        // Never a dialog of this process instead: its folders could stop the application.
        tellUser(parent, missingChooserText);
        return std::nullopt;
    }
    // The request goes on the chooser's input, never among its arguments, which its toolkit
    // reads too; it is far smaller than a pipe holds. The input stays open for the answers about
    // volumes, and is never waited on.
    try {
        writeAllTo(child->input(), encodeFileChooserRequest(aboveWindow(parent, request)));
    } catch (const PosixError&) {
        // A chooser that ended at once: its output says so.
    }
    ::fcntl(child->input(), F_SETFL, ::fcntl(child->input(), F_GETFL) | O_NONBLOCK);

    // The window the chooser was opened from, which the wait's event loop may take down.
    const QPointer<QWidget> opener(parent);
    std::optional<ChooserWindow> window;
    // A click on one of the application's windows while the chooser is up brings the chooser
    // forward (once for the many events a click or an activation makes).
    QTimer forward;
    forward.setSingleShot(true);
    forward.setInterval(0);
    QObject::connect(&forward, &QTimer::timeout, [&] {
        if (window) window->bringForward();
    });
    std::optional<ChooserInputDrop> drop(std::in_place, [&forward] { forward.start(); });
    QEventLoop waiting;
    ReportReader reader(child->output());
    InputWriter toChooser(*child);
    bool ended = false;
    const auto end = [&] {
        if (ended) return;
        ended = true;
        waiting.quit();
    };
    // Answers come on a thread of their own, and are written from this one while the chooser runs.
    std::optional<ChooserVolumeQuestions> volumes(
        std::in_place, [&waiting, &toChooser, &ended](const ChooserVolumeAnswer& answer) {
            QMetaObject::invokeMethod(
                &waiting,
                [&toChooser, &ended, line = encodeChooserVolumeAnswer(answer)] {
                    if (!ended) toChooser.write(line);
                },
                Qt::QueuedConnection);
        });
    QSocketNotifier output(child->output(), QSocketNotifier::Read);
    QObject::connect(&output, &QSocketNotifier::activated, &waiting, [&] {
        if (!reader.readAvailable()) {
            output.setEnabled(false);
            end();
        }
        for (const std::string& mountPoint : reader.asked) volumes->ask(mountPoint);
        reader.asked.clear();
        if (reader.window && !window) window.emplace(*reader.window, child->pid());
    });
    // Given up on only for a cause seen: its main thread held by a volume.
    ChooserHoldWatch hold;
    bool held = false;
    QTimer look;
    look.setInterval(lookEveryMilliseconds);
    QObject::connect(&look, &QTimer::timeout, &waiting, [&] {
        // The window gone, or the process that would answer (ended, or killed while a volume
        // holds it): whatever the answer was to be, it is on the output by now.
        if ((window && window->gone()) || child->mainThreadGone() || child->killed()) {
            reader.readAvailable();
            end();
            return;
        }
        if (hold.look(ChooserHoldWatch::Clock::now(),
                      platform::threadWaitOf(child->pid(), child->pid()))) {
            held = true;
            end();
        }
    });
    look.start();
    // Left by a quit of the application too, which ends every event loop.
    if (!ended) waiting.exec();
    ended = true;
    look.stop();
    forward.stop();
    output.setEnabled(false);
    drop.reset();
    volumes.reset();
    toChooser.stop();

    // A chooser that gave no answer is killed, and a killed chooser cannot take its window down:
    // its X connection lives as long as a thread a volume holds. Ending the connection takes the
    // window away. (One that answered has ended its connection itself.)
    if (held) reader.answer.reset();
    if (window && !reader.answer && !window->gone()) window->removeClient();
    child->letGo();
    if (held) {
        tellUser(opener, chooserHeldText);
        return std::nullopt;
    }
    if (!reader.answer || reader.answer->kind != FileChooserReport::Kind::chosen)
        return std::nullopt;
    return QString::fromStdString(reader.answer->chosen);
}

}  // namespace drivlet::ui
