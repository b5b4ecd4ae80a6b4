// Drivlet: the menu-bar application. One copy runs per user: a later copy hands its URLs (or,
// without any, a request to show the main window) to the running one and exits.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QString>
#include <QtGlobal>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/shell/allocator_settings.hpp"
#include "app/shell/control_url_handoff.hpp"
#include "app/shell/launch_arguments.hpp"
#include "app/shell/qt/pondrix_app.hpp"
#include "app/shell/running_copy.hpp"
#include "app/smb/smb_preferences_store.hpp"
#include "app/update/qt/qt_update_prompts.hpp"
#include "base/error.hpp"
#include "base/private_file.hpp"
#include "control/place/control_paths.hpp"
#include "control/place/control_place.hpp"
#include "control/server/control_server.hpp"
#include "control/wire/control_start_report.hpp"
#include "model/app_model.hpp"
#include "model/composition_root.hpp"
#include "platform/bundle/bundle_info.hpp"
#include "platform/bundle/bundle_location.hpp"
#include "platform/bus/private_session_bus.hpp"
#include "platform/desktop/display_answer.hpp"
#include "platform/desktop/url_scheme_registration.hpp"
#include "platform/oldplaces/old_places_move.hpp"
#include "platform/places/app_paths.hpp"
#include "platform/places/session_places.hpp"
#include "platform/processes/children.hpp"
#include "platform/processes/running_app_lock.hpp"
#include "platform/system/unified_log.hpp"
#include "platform/update/release_updater.hpp"
#include "ui/common/qt/qt_main_executor.hpp"

extern char** environ;

namespace drivlet {
namespace {

void say(const std::string& line) {
    std::fprintf(stderr, "Drivlet: %s\n", line.c_str());
}

// Where drivlet-cli, when it launched this copy, waits to hear why the start was refused. Taken
// from the environment before anything is started.
StartReportWriter& startReport() {
    static StartReportWriter report = StartReportWriter::fromEnvironment();
    return report;
}

// A start that does not run, or fails on its way, whatever the step: the reason goes to the
// terminal, to drivlet-cli when it launched this copy, and to the system log in full. It names
// folders, files and the display, never an account's secret.
void refuse(const std::string& line) {
    say(line);
    startReport().refused(line);
    platform::UnifiedLog("local.pondrix.Pondrix", "control")
        .error("start refused: %{public}s", {line});
}

// "DISPLAY=:0, WAYLAND_DISPLAY=wayland-0": the variables that choose the window system, those
// that are set.
std::string windowSystemChoice() {
    std::string names;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || value[0] == '\0') continue;
        if (!names.empty()) names += ", ";
        names += std::string(name) + "=" + value;
    }
    return names;
}

// What a start holds from its claim of the running copy to the end of its event loop, let go of
// last: the running-copy lock (with its hand-over socket) and the session bus of its own.
// While one exists, a start that cannot return lets go of them through `holdings`.
struct StartHoldings;
StartHoldings* holdings = nullptr;

struct StartHoldings {
    explicit StartHoldings(platform::RunningAppLock claimed) : lock(std::move(claimed)) {
        holdings = this;
    }
    ~StartHoldings() { holdings = nullptr; }
    StartHoldings(const StartHoldings&) = delete;
    StartHoldings& operator=(const StartHoldings&) = delete;

    std::optional<platform::RunningAppLock> lock;
    // Set by the start's thread, let go of by whichever thread ends the start: under the mutex.
    std::mutex sessionBusMutex;
    std::unique_ptr<platform::PrivateSessionBus> sessionBus;
    // The connection on which the display answered the start's question, until Qt has its own
    // (display_answer.hpp): the server does not reset between the two.
    platform::UniqueFd displayAnswered;
};

// Lets go of what the start holds, as at any end, where the process ends without returning.
void letGoOfHoldings() {
    if (holdings != nullptr) {
        holdings->lock.reset();
        const std::lock_guard busLock(holdings->sessionBusMutex);
        holdings->sessionBus.reset();
    }
}

// Ends a start that cannot go on and cannot return: what it holds is let go of as at any end,
// and the process ends with the status of every other refused start. Nothing else is unwound:
// the caller is inside Qt, which must not go on.
[[noreturn]] void endRefusedStart() {
    letGoOfHoldings();
    std::fflush(nullptr);
    std::_Exit(1);
}

// The refusal of a start whose window system cannot be used, with what went wrong there.
std::string windowSystemRefusal(const std::string& what) {
    const std::string choice = windowSystemChoice();
    return "the window system could not be reached" +
           (choice.empty() ? std::string() : " (" + choice + ")") + ": " + what +
           ". Start Drivlet where that display answers, or with none of DISPLAY, "
           "WAYLAND_DISPLAY and QT_QPA_PLATFORM set to run it without visible windows.";
}

// Until the start is through, a fatal message of Qt's is the start's failure: no window system
// it can reach (a display that names no server, a platform whose plugin is missing). It reaches
// drivlet-cli and the log, and then the start ends as a refused one: Qt would abort the process
// once the handler returned, which a shell and a crash collector take for a crash of Drivlet.
// The warnings before it say what Qt tried.
QtMessageHandler qtMessageHandler = nullptr;
std::string qtWarnings;

void onQtMessageAtStart(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        // What Qt tried says what is wrong; its verdict only repeats that no plugin started and
        // offers advice (a reinstall) that does not mend a display that is not there.
        refuse(windowSystemRefusal(
            qtWarnings.empty() ? std::string("no platform of Qt could be started") : qtWarnings));
        endRefusedStart();
    }
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        if (!qtWarnings.empty()) qtWarnings += "; ";
        qtWarnings += message.toStdString();
    }
    if (qtMessageHandler != nullptr) {
        qtMessageHandler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
}

// The start is through once this copy serves its control socket: drivlet-cli, which waits for
// the socket, reaches it from then on. A copy that could not make the socket after all runs on
// without it (the model logs why) and tells drivlet-cli so, naming what is wrong at its place
// when that is what kept it.
bool startThrough = false;

void finishStart(const AppModel& model) {
    startThrough = true;
    qInstallMessageHandler(qtMessageHandler);
    qtWarnings.clear();
    const bool serving = model.controlServer && model.controlServer->isListening();
    if (model.controlSocketURL && !serving) {
        const ControlPlace place = ControlPlace::at(*model.controlSocketURL);
        const ControlPlaceVerdict verdict = examineControlPlace(place, ::getuid());
        refuse(verdict.canServe() ? "the control socket " + place.socket +
                                        " could not be made; the system log says why."
                                  : verdict.sentence);
    }
    startReport().finish();
}

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

// Termination signals become a byte on a pipe that the event loop reads, so that quitting runs
// on the main thread like any other quit.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int signalNumber) {
    const int saved = errno;
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

bool installSignalPipe() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        if (::sigaction(signalNumber, &action, nullptr) != 0) return false;
    return true;
}

// A termination signal ends a start at any step. Until the event loop reads the signal pipe, a
// watch of its own does: the window system's library may wait inside Qt's start, where nothing
// of the start's own runs. The start ends as a refused one, its holdings let go of.
class StartSignalWatch {
  public:
    StartSignalWatch() : stop_(::eventfd(0, EFD_CLOEXEC)) {
        if (stop_ >= 0) thread_ = std::thread([this] { watch(); });
    }
    ~StartSignalWatch() { end(); }
    StartSignalWatch(const StartSignalWatch&) = delete;
    StartSignalWatch& operator=(const StartSignalWatch&) = delete;

    // The event loop takes over: a signal from now on is its to handle.
    void end() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(stop_, &one, sizeof one);
            thread_.join();
        }
        if (stop_ >= 0) ::close(std::exchange(stop_, -1));
    }

  private:
    void watch() const {
        pollfd watched[2] = {{signalPipe[0], POLLIN, 0}, {stop_, POLLIN, 0}};
        for (;;) {
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (watched[1].revents != 0) return;
            if (watched[0].revents == 0) continue;
            char signalNumber = 0;
            if (::read(signalPipe[0], &signalNumber, 1) != 1) continue;
            const char* name = ::sigabbrev_np(signalNumber);
            refuse(std::string("the start was ended by ") +
                   (name != nullptr ? "SIG" + std::string(name) : std::string("a signal")) +
                   " before it was through.");
            endRefusedStart();
        }
    }

    int stop_ = -1;
    std::thread thread_;
};

// How long a display may take to answer the start's first question before the start ends,
// counted from the question. A server that answers at all does so at once; this leaves room for
// a machine under load, where the start's own loading before the question may take as long.
constexpr std::chrono::seconds displayAnswerBound{5};

// A display that takes no connection, or takes one and does not answer, ends the start here,
// before Qt waits on it without a bound. The connection that answered is kept in `answered`.
bool displayAnswers(platform::UniqueFd& answered) {
    const std::vector<platform::DisplayPlace> places =
        platform::displaysToAsk([](const char* name) { return std::getenv(name); });
    if (places.empty()) return true;
    const std::optional<platform::SilentDisplay> silent =
        platform::firstSilentDisplay(places, displayAnswerBound, &answered);
    if (!silent) return true;
    const std::string within = " within " + std::to_string(displayAnswerBound.count()) + " seconds";
    refuse(windowSystemRefusal("the display at " + silent->place.choice +
                               (silent->answer == platform::DisplayAnswer::unaccepted
                                    ? " did not take the connection" + within
                                    : " took the connection but did not answer" + within)));
    return false;
}

// The running shell while the event loop runs. The X11 platform of Qt ends the process with
// exit() from inside the loop when its connection to the server breaks (the server died, the
// forwarded display went away): the quit path then runs from here, and Drivlet says why it ends.
PondrixApp* loopShell = nullptr;

void onExitInsideTheLoop() {
    PondrixApp* shell = std::exchange(loopShell, nullptr);
    if (shell == nullptr || QGuiApplication::platformName() != QStringLiteral("xcb")) return;
    const std::string choice = windowSystemChoice();
    const std::string line = "the connection to the window system" +
                             (choice.empty() ? std::string() : " (" + choice + ")") +
                             " was lost, so Drivlet ends. Start it again where a display answers.";
    say(line);
    platform::UnifiedLog("local.pondrix.Pondrix", "control").error("ended: %{public}s", {line});
    // As at any quit: the model stops, its control socket goes with it, the lock goes last.
    shell->appDelegate().applicationWillTerminate();
    letGoOfHoldings();
    // Nothing is left to end in order: the rest of the exit would only tear down the libraries'
    // state behind a connection that is gone. The status is the one the X11 platform exits with.
    std::_Exit(1);
}

// Starts the executable of the bundle at `bundlePath` on its own, after this copy let go of its
// lock, so that the new copy becomes the running one.
// `withoutBus`: the session bus this copy names is its own, which ends with it; the new copy
// finds the session as this one found it, without one.
void relaunch(const std::string& bundlePath, bool withoutBus) {
    const json::Json info = platform::bundleInfoDictionary(bundlePath);
    const auto name = info.find("CFBundleExecutable");
    if (name == info.end() || !name->is_string()) {
        say("the updated application could not be started: its executable is not named.");
        return;
    }
    const std::string executable = name->get<std::string>();
    if (executable.empty() || executable.find('/') != std::string::npos || executable == "." ||
        executable == "..") {
        say("the updated application could not be started: its executable is not named.");
        return;
    }
    const std::string program = bundlePath + "/Contents/MacOS/" + executable;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (withoutBus && std::string_view(*entry).starts_with("DBUS_SESSION_BUS_ADDRESS="))
            continue;
        environment.emplace_back(*entry);
    }
    // On its own, in a session of its own: this copy ends at once.
    platform::ProgramChild started(program, {program}, std::move(environment));
    started.group = platform::ChildGroup::session;
    if (!platform::startProgram(started, {})) say("the updated application could not be started.");
}

// The folders of this start and the place of its one-copy guard. The guard lies in the data
// folder, the library's own: whatever control folder each start finds, two starts on one library
// meet there. Its record tells later copies and drivlet-cli where this copy's control socket is.
struct StartPlaces {
    app_paths::AppFolders folders;
    platform::RunningAppPlace guard;
};

std::optional<StartPlaces> findPlaces() {
    try {
        StartPlaces places;
        places.folders = app_paths::AppFolders::current();
        places.guard = {ControlPaths::runningLockURL(places.folders.data),
                        ControlPaths::handOverSocketURL(places.folders.data),
                        ControlPaths::runningRecord(places.folders.control)};
        return places;
    } catch (const Error& error) {
        refuse("the data folder is not available: " + error.description());
        return std::nullopt;
    }
}

// The data folder, made when missing, must be the user's own; another user's is named with its
// owner.
bool readyDataFolder(const std::string& data) {
    try {
        createPrivateFolder(data);
    } catch (const Error& error) {
        refuse("the data folder " + data + " is not available: " + error.description());
        return false;
    }
    if (const auto problem = foreignFolderProblem("data folder", data, ::getuid())) {
        refuse(*problem);
        return false;
    }
    return true;
}

// The running-copy lock, or the status to end with: a later copy hands its URLs to the running
// one and ends.
std::variant<platform::RunningAppLock, int> claimCopy(const platform::RunningAppPlace& guard,
                                                      const std::vector<std::string>& urls) {
    try {
        auto claim = claimRunningCopy(guard, urls);
        if (const HandOver* handedOver = std::get_if<HandOver>(&claim)) {
            if (*handedOver == HandOver::delivered) {
                say("already running for this user; this copy handed its request to it and "
                    "ends.");
                return 0;
            }
            refuse(handOverFailureText(*handedOver) + " (lock: " + guard.lockPath +
                   ", socket: " + guard.socketPath + ")");
            return 1;
        }
        return std::move(std::get<platform::RunningAppLock>(claim));
    } catch (const Error& error) {
        refuse("the running-copy lock " + guard.lockPath +
               " could not be taken: " + error.description());
        return 1;
    }
}

// No copy runs without its control socket: a control folder or socket path it cannot serve at
// ends the start here, saying what is wrong where.
bool readyControlPlace(const std::string& control) {
    const ControlPlaceVerdict verdict = prepareControlPlace(ControlPlace::in(control), ::getuid());
    if (verdict.canServe()) return true;
    refuse(verdict.sentence);
    return false;
}

// Files an earlier build kept in the other platform's folders come over once, before anything
// reads them; only the running copy moves them. The data folder must be there afterwards.
bool moveOldFiles(const app_paths::AppFolders& folders) {
    if (const auto passwordHome = platform::passwordDatabaseHome(::getuid())) {
        for (const std::string& note :
             platform::moveFromOldPlaces(platform::OldPlaces::below(*passwordHome), folders,
                                         platform::UnifiedLog("local.pondrix.Pondrix", "files")))
            say(note);
    }
    try {
        createPrivateFolder(folders.data);
    } catch (const Error& error) {
        refuse("the data folder is not available: " + error.description());
        return false;
    }
    return true;
}

// Without a session bus the D-Bus libraries would start one that outlives this copy; this copy
// starts its own, which goes with it.
std::unique_ptr<platform::PrivateSessionBus> startSessionBus() {
    std::string busProblem;
    std::unique_ptr<platform::PrivateSessionBus> sessionBus =
        platform::PrivateSessionBus::startIfMissing(&busProblem);
    if (!busProblem.empty()) say(busProblem);
    return sessionBus;
}

// Without a display the windows go offscreen; a display named must answer.
bool prepareWindowSystem(StartHoldings& held) {
    if (!hasDisplay()) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        say("no display found; running without visible windows. The control socket still serves.");
        return true;
    }
    return displayAnswers(held.displayAnswered);
}

// The desktop opens drivlet URLs with this copy; a test host leaves the user's settings alone.
void registerURLHandler() {
    if (isRunningUnitTests()) return;
    char executablePath[4096];
    const ssize_t length = ::readlink("/proc/self/exe", executablePath, sizeof executablePath - 1);
    if (length <= 0) return;
    const std::string path(executablePath, static_cast<std::size_t>(length));
    const platform::URLSchemeRegistration registration{"local.pondrix.Pondrix.desktop", "Drivlet",
                                                       "drivlet"};
    if (const auto problem = platform::registerURLScheme(registration, path)) say(*problem);
}

// The application from its window system to the end of its event loop; the lock goes last.
int runApplication(int argc, char** argv, const std::vector<std::string>& urls, bool startHidden,
                   StartHoldings& held, StartSignalWatch& signalWatch) {
    qtMessageHandler = qInstallMessageHandler(onQtMessageAtStart);
    QApplication application(argc, argv);
    held.displayAnswered.reset();
    application.setApplicationName("Drivlet");
    application.setQuitOnLastWindowClosed(false);
    // The executor lives on past the loop: the app model, which is never released, keeps it.
    static QtMainExecutor* executor = new QtMainExecutor();

    QSocketNotifier signals(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signals, &QSocketNotifier::activated, &application, [] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        quitApplication();
    });

    QtUpdatePrompts prompts;
    std::shared_ptr<platform::ReleaseUpdater> releaseUpdater;
    std::optional<std::string> relaunchBundle;
    const std::optional<std::string> bundle = platform::mainBundleFolder();

    // The settings window's SMB client settings store, which the live model holds for it.
    installSMBPreferencesStoreMaker([] { return std::make_shared<SMBPreferencesStore>(); });
    AppDelegate::Collaborators collaborators;
    collaborators.model = [] { return AppModel::shared(*executor); };
    collaborators.updater = []() -> UpdateController& { return UpdateController::shared(); };
    collaborators.makeStandardUpdater =
        [&](UpdateController& owner) -> std::shared_ptr<platform::SoftwareUpdater> {
        auto settings = platform::releaseUpdaterSettings(owner.info, bundle.value_or(""));
        if (!settings || !bundle) return nullptr;
        settings->relaunch = [&](const std::string& bundlePath) {
            relaunchBundle = bundlePath;
            quitApplication();
        };
        releaseUpdater =
            platform::ReleaseUpdater::create(*executor, std::move(*settings), owner, prompts);
        releaseUpdater->start();
        return releaseUpdater;
    };
    collaborators.handleControlURL = handControlURLToModel;
    collaborators.isRunningUnitTests = isRunningUnitTests;

    auto shell = std::make_unique<PondrixApp>(*executor, std::move(collaborators),
                                              PondrixApp::Options{startHidden});
    std::unique_ptr<RunningCopyListener> listener;
    try {
        listener = std::make_unique<RunningCopyListener>(
            *executor, *held.lock, [app = shell.get()](std::vector<std::string> forwarded) {
                app->receiveFromLaterCopy(std::move(forwarded));
            });
    } catch (const Error& error) {
        say("later copies cannot reach this one: " + error.description());
    }

    registerURLHandler();
    shell->openURLs(urls);
    executor->post([app = shell.get()] {
        app->finishLaunching();
        finishStart(*AppModel::shared(*executor));
    });
    [[maybe_unused]] static const int exitHook = std::atexit(onExitInsideTheLoop);
    loopShell = shell.get();
    signalWatch.end();
    application.exec();
    loopShell = nullptr;

    // The loop has ended: the delegate stopped the model on the way out. Later copies are no
    // longer heard, an update waiting for the quit goes in, and the lock goes last.
    listener.reset();
    shell.reset();
    if (releaseUpdater && !relaunchBundle && releaseUpdater->hasPendingInstallation())
        releaseUpdater->installPendingAtQuit();
    held.lock.reset();
    if (relaunchBundle) {
        const std::lock_guard busLock(held.sessionBusMutex);
        relaunch(*relaunchBundle, held.sessionBus != nullptr);
    }
    return 0;
}

int start(int argc, char** argv) {
    configureAllocator();
    ::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> urls = urlArguments(argc, argv);
    const bool startHidden = takeStartHiddenRequest();

    const std::optional<StartPlaces> places = findPlaces();
    if (!places || !readyDataFolder(places->folders.data)) return 1;
    auto claim = claimCopy(places->guard, urls);
    if (const int* status = std::get_if<int>(&claim)) return *status;
    StartHoldings held(std::move(std::get<platform::RunningAppLock>(claim)));
    // Termination signals become bytes on a pipe: the watch ends the start at one until the event
    // loop reads them.
    if (!installSignalPipe()) {
        refuse(std::string("termination signals could not be handled: ") + std::strerror(errno));
        return 1;
    }
    StartSignalWatch signalWatch;
    if (!readyControlPlace(places->folders.control)) return 1;

    if (!moveOldFiles(places->folders)) return 1;
    // The display first: a start it refuses has no bus of its own to end, and ends in its bound.
    if (!prepareWindowSystem(held)) return 1;
    std::unique_ptr<platform::PrivateSessionBus> sessionBus = startSessionBus();
    {
        const std::lock_guard busLock(held.sessionBusMutex);
        held.sessionBus = std::move(sessionBus);
    }
    return runApplication(argc, argv, urls, startHidden, held, signalWatch);
}

// Descriptors 0 to 2 are the streams that the libraries write to as they see fit: one left
// closed by whoever started this copy would be taken by the next file the start opens (the
// running-copy lock's record, the control socket, the system log's socket), and Qt's warnings
// would land in it. Each closed one is opened on /dev/null before anything else opens a file.
// False when that cannot be done.
bool openClosedStandardStreams() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one: those below it are open.
        const int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened != descriptor) {
            const int error = opened < 0 ? errno : EBADF;
            if (opened >= 0) ::close(opened);
            errno = error;
            return false;
        }
    }
    return true;
}

int run(int argc, char** argv) {
    if (!openClosedStandardStreams()) {
        refuse(std::string("the closed standard streams could not be opened on /dev/null: ") +
               std::strerror(errno));
        return 1;
    }
    startReport();
    try {
        return start(argc, argv);
    } catch (const std::exception& error) {
        if (startThrough) throw;
        refuse(std::string("Drivlet could not start: ") + error.what());
        return 1;
    }
}

}  // namespace
}  // namespace drivlet

int main(int argc, char** argv) {
    return drivlet::run(argc, argv);
}
