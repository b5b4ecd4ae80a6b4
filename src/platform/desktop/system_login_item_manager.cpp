/*
 * Turns launch at login on and off by writing or deleting one autostart entry, and works out the
 * current state by reading that entry back. The paths come from locate_, which the tests for a
 * temporary build, the status calls and the changes consult for themselves. A temporary build is
 * ruled out before the entry is looked at or written; after that registrationStatus reduces the
 * entry to a number, which status and statusMessage map separately. The Exec line that entryText
 * writes is the one registrationStatus later compares with the running executable, so the two must
 * keep agreeing on its form.
 */
#include "platform/desktop/system_login_item_manager.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/atomic_write.hpp"
#include "base/posix_error.hpp"
#include "base/private_file.hpp"
#include "platform/bundle/bundle_location.hpp"
#include "platform/desktop/desktop_entry.hpp"
#include "platform/desktop/url_scheme_registration.hpp"
#include "platform/desktop/workspace.hpp"
#include "platform/places/session_places.hpp"

namespace drivlet::platform {

namespace {

// clang-format off
const char* const kNotFoundMessage = "The system has no usable launch-at-login record for this copy yet. Turn this on to register Drivlet; if it fails, open the installed copy at /Applications/Drivlet.app.";
const char* const kUnknownStatusMessage = "The system returned an unknown launch-at-login status for this copy of Drivlet.";
// clang-format on

constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// realpath needs the whole path to exist, so a missing folder gives none rather than a path with
// its links half resolved.
std::optional<std::string> resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

struct EntryFacts {
    std::optional<std::string> exec;
    bool switchedOff = false;
};

// The keys of the main group that decide the status.
EntryFacts readEntry(std::string_view text) {
    const auto keys = desktopEntryKeys(text);
    const auto value = [&](std::string_view key) -> std::optional<std::string> {
        const auto found = keys.find(key);
        return found == keys.end() ? std::nullopt : std::optional(found->second);
    };
    EntryFacts facts;
    facts.exec = value("Exec");
    const auto truth = [&](std::string_view key) {
        const auto text = value(key);
        return text ? desktopEntryBoolean(*text) : std::nullopt;
    };
    // A missing key yields none, which equals neither true nor false, so an entry without these
    // two keys counts as switched on. Either key alone is enough to switch it off.
    facts.switchedOff = truth("Hidden") == true || truth("X-GNOME-Autostart-enabled") == false;
    return facts;
}

}  // namespace

SystemLoginItemManager::Locations SystemLoginItemManager::Locations::current() {
    // The session's places are absolute or none, so that a relative $HOME never puts the entry
    // below whatever folder the program was started in.
    const SessionPlaces places = currentSessionPlaces();
    Locations locations;
    if (places.configHome)
        locations.autostartEntry =
            *places.configHome + "/autostart/" + std::string(kAutostartEntryName);
    struct stat info {};
    // stat follows links, so a cache home that is a link to a folder is accepted.
    if (places.cacheHome && ::stat(places.cacheHome->c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        locations.cachesFolder = *places.cacheHome;
    // With the error code passed in, a failed read leaves both executable paths unset instead of
    // throwing. Registration then reports 3 for a switched-on entry, and setEnabled(true) refuses.
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && executable.is_absolute()) {
        locations.executablePath = executable.string();
        locations.bundlePath = bundleFolderForExecutable(executable.string());
    }
    return locations;
}

SystemLoginItemManager::SystemLoginItemManager() : SystemLoginItemManager(&Locations::current) {}

// The default opener captures the folder by value because the detached thread can outlive the
// caller's string. Its result is dropped, so a folder that could not be shown goes unreported.
SystemLoginItemManager::SystemLoginItemManager(std::function<Locations()> locate,
                                               std::function<void(const std::string&)> openFolder)
    : locate_(std::move(locate)),
      openFolder_(openFolder ? std::move(openFolder) : [](const std::string& folder) {
          // Asked by a child of its own before it is handed over: not on the main thread.
          std::thread([folder] { DesktopWorkspace().openFolder(folder); }).detach();
      }) {}

bool SystemLoginItemManager::isTemporaryBuild(const Locations& locations) {
    if (!locations.cachesFolder || !locations.bundlePath) return false;
    const std::optional<std::string> temporary = resolved(*locations.cachesFolder + "/Pondrix");
    if (!temporary) return false;
    const std::optional<std::string> bundle = resolved(*locations.bundlePath);
    if (!bundle) return false;
    // The closing slash keeps the match to whole folder names: with "/home/u/.cache/Pondrix/" as
    // prefix, "/home/u/.cache/Pondrix/a" matches but "/home/u/.cache/PondrixOld/a" does not. The
    // folder itself does not match either.
    const std::string prefix = *temporary + "/";
    return bundle->compare(0, prefix.size(), prefix) == 0;
}

bool SystemLoginItemManager::isTemporaryBuild() const {
    return isTemporaryBuild(locate_());
}

std::optional<std::string> SystemLoginItemManager::execProgram(std::string_view execValue) {
    return desktopExecProgram(execValue);
}

std::optional<std::string> SystemLoginItemManager::entryText(std::string_view executablePath) {
    const std::optional<std::string> exec = desktopExecArgument(executablePath);
    // A path that cannot be written as an Exec argument, such as one holding '%', yields no text
    // at all, so setEnabled can refuse before it touches the disk.
    if (!exec) return std::nullopt;
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Drivlet\n";
    text += "Exec=" + *exec + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

int SystemLoginItemManager::registrationStatus() const {
    const Locations locations = locate_();
    std::optional<std::string> text;
    try {
        text = readFileNoFollow(locations.autostartEntry, kMaxEntryBytes);
    } catch (const Error&) {
        return -1;  // a link, a folder, too large or unreadable
    }
    if (!text) return 0;
    const EntryFacts facts = readEntry(*text);
    // Tested before the program is compared, so a switched-off entry reads as disabled even when
    // it names another copy or has no Exec line.
    if (facts.switchedOff) return 0;
    if (!facts.exec || !locations.executablePath) return 3;
    const std::optional<std::string> program = execProgram(*facts.exec);
    // The comparison is by exact text and resolves no links. An entry that reaches this executable
    // through a link, say "/opt/app/current/drivlet" for "/opt/app/2/drivlet", gives 3, not 1.
    return program && *program == *locations.executablePath ? 1 : 3;
}

LoginItemState SystemLoginItemManager::status() const {
    // Comes first so that a temporary build is unavailable even if an entry already names it.
    if (isTemporaryBuild()) return LoginItemState::unavailable;
    switch (registrationStatus()) {
        case 0:
            return LoginItemState::disabled;
        case 1:
            return LoginItemState::enabled;
        case 2:
            return LoginItemState::requiresApproval;
        case 3:
            return LoginItemState::notFound;
        default:
            return LoginItemState::unavailable;
    }
}

std::optional<std::string> SystemLoginItemManager::statusMessage() const {
    if (isTemporaryBuild()) return std::string(kTemporaryBuildLoginItemMessage);
    // These cases must stay in step with the switch in status, or the message shown would
    // contradict the state. Disabled and enabled need no explanation and give none.
    switch (registrationStatus()) {
        case 0:
        case 1:
        case 2:
            return std::nullopt;
        case 3:
            return std::string(kNotFoundMessage);
        default:
            return std::string(kUnknownStatusMessage);
    }
}

Task<void> SystemLoginItemManager::setEnabled(bool enabled) {
    const Locations locations = locate_();
    // Applies to switching off as well: a temporary build can neither add nor delete the entry,
    // which may belong to an installed copy.
    if (isTemporaryBuild(locations)) throw LoginItemRegistrationError();
    const std::filesystem::path entry(locations.autostartEntry);
    if (enabled) {
        if (!locations.executablePath)
            throw Error("The location of this copy of Drivlet could not be determined.");
        const std::optional<std::string> text = entryText(*locations.executablePath);
        if (!text)
            throw Error(
                "The location of this copy of Drivlet cannot be written into an autostart entry.");
        // Both folders are made owner-only when this call creates them.
        createPrivateFolder(entry.parent_path().parent_path().string());
        // The configuration folder is made first, since the autostart folder lies inside it. Both
        // must exist before the entry is put in place.
        createPrivateFolder(entry.parent_path().string());
        AtomicWrite::replaceFile(*text, entry.string(), ".pondrix-autostart-");
    } else if (::unlink(entry.c_str()) != 0 && errno != ENOENT) {
        // An entry that is already gone counts as switched off, so repeating the call succeeds.
        // unlink removes a link itself and leaves its target alone, so an entry that reads as
        // unknown for being a link can be cleared this way.
        throw PosixError(errno);
    }
    co_return;
}

void SystemLoginItemManager::openSystemSettings() {
    const std::string folder =
        std::filesystem::path(locate_().autostartEntry).parent_path().string();
    // The folder is made (owner-only) when it is missing, so that there is something to show.
    try {
        createPrivateFolder(std::filesystem::path(folder).parent_path().string());
        createPrivateFolder(folder);
    } catch (const Error&) {
        // With no folder to show, the request ends quietly and the opener is not called.
        return;
    }
    openFolder_(folder);
}

}  // namespace drivlet::platform
