/*
 * Loads and saves the set of paused share ids as a small JSON document. The public calls run on
 * queue_, so a load never sees a save of the same store half done. Reading is strict: a document
 * with extra keys, repeated texts or malformed ids is refused whole. Saving first loads the
 * current file, which must pass the same checks, then fills a temporary file in the same folder
 * and moves it over the target.
 */
#include "reconnect/file_reconnect_intent_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/atomic_write.hpp"
#include "base/file_handle.hpp"
#include "base/file_syscalls.hpp"
#include "base/json.hpp"
#include "base/lstat_path.hpp"
#include "base/posix_error.hpp"
#include "library/library_repository.hpp"

namespace drivlet {

namespace {

constexpr int fileVersion = 1;
constexpr int maximumNameAttempts = 8;
constexpr std::string_view kReconnectionTemporaryPrefix = ".pondrix-reconnection-";

std::string intentPathOrThrow(const std::string& url) {
    std::optional<std::string> path = AtomicWrite::localPath(url);
    if (!path) throw FileReconnectIntentStore::invalidStateError();
    return std::move(*path);
}

// The whole file at `path`, or none when there is no file. Opened once without following a
// final link; only that descriptor is used afterwards.
std::optional<std::string> readPlainFile(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the type
    // check below then refuses. O_NOFOLLOW makes a link fail here as a system error.
    FileHandle file(
        fileSyscalls().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    if (!file.isOpen()) {
        if (errno == ENOENT) return std::nullopt;
        throwPosixErrorFromErrno();
    }
    struct stat status {};
    if (fileSyscalls().fstat(file.descriptor(), &status) != 0) throwPosixErrorFromErrno();
    // Asked of the open descriptor, not the path, so the file that was checked is the one that is
    // read.
    if (!S_ISREG(status.st_mode)) throw FileReconnectIntentStore::invalidStateError();

    std::string contents;
    char buffer[16384];
    for (;;) {
        const ssize_t count = fileSyscalls().read(file.descriptor(), buffer, sizeof buffer);
        if (count < 0) {
            // A signal interrupted the read before it delivered anything; the same read is simply
            // made again.
            if (errno == EINTR) continue;
            throwPosixErrorFromErrno();
        }
        if (count == 0) break;
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    return contents;
}

std::set<Uuid> decode(const std::string& bytes) {
    const json::Json document = json::parse(bytes);
    if (!document.is_object() && !document.is_array()) {
        throw json::JsonError(
            "The data couldn't be read because it isn't in the correct format (top level).");
    }
    // Two members that include both names leave no room for another: an object with these keys and
    // a third has size 3 and is refused. An array gets this error too, while a bare number or text
    // failed above as a JSON error.
    if (!document.is_object() || document.size() != 2 || !document.contains("version") ||
        !document.contains("pausedShareIDs")) {
        throw FileReconnectIntentStore::invalidStateError();
    }

    const std::int64_t version = json::requireInteger(document, "version");
    const json::Json& list =
        json::requireArray(json::requireMember(document, "pausedShareIDs"), "pausedShareIDs");
    std::vector<std::string> texts;
    texts.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        texts.push_back(json::asString(list[i], json::path("pausedShareIDs", i)));

    // Compared after the types were checked, so a document with a wrong type reports that first,
    // whatever its version.
    if (version != fileVersion) throw FileReconnectIntentStore::invalidStateError();
    // Sorting puts equal texts side by side, where adjacent_find sees them. The set built below
    // would silently merge such repeats.
    std::vector<std::string> sorted = texts;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        throw FileReconnectIntentStore::invalidStateError();

    // Two texts of one identifier in different letter case passed the check above and
    // become one identifier here.
    std::set<Uuid> ids;
    for (const std::string& text : texts) {
        const std::optional<Uuid> id = Uuid::parse(text);
        if (!id) throw FileReconnectIntentStore::invalidStateError();
        ids.insert(*id);
    }
    return ids;
}

std::string encode(const std::set<Uuid>& ids) {
    std::vector<std::string> texts;
    texts.reserve(ids.size());
    for (const Uuid& id : ids) texts.push_back(id.text());
    // Ordered by text, so the same set gives the same bytes on each save.
    std::sort(texts.begin(), texts.end());
    json::OrderedJson document = json::OrderedJson::object();
    document["version"] = fileVersion;
    document["pausedShareIDs"] = texts;
    return json::dump(document);
}

}  // namespace

FileReconnectIntentStore::FileReconnectIntentStore(std::string url, UuidSource newUuid)
    : url_(std::move(url)), newUuid_(newUuid ? std::move(newUuid) : UuidSource(Uuid::random)) {}

std::string FileReconnectIntentStore::defaultURL() {
    std::string folder = LibraryRepository::defaultLibraryURL();
    folder.erase(folder.rfind('/'));
    return folder + "/reconnection.json";
}

std::set<Uuid> FileReconnectIntentStore::load() {
    return queue_.sync([this] { return loadFile(); });
}

void FileReconnectIntentStore::save(const std::set<Uuid>& pausedShareIDs) {
    queue_.sync([&] { saveFile(pausedShareIDs); });
}

std::set<Uuid> FileReconnectIntentStore::loadFile() const {
    const std::string path = intentPathOrThrow(url_);
    if (!swept_) {
        swept_ = true;
        AtomicWrite::removeStaleTemporaries(AtomicWrite::folderOf(path), kReconnectionTemporaryPrefix);
    }
    const std::optional<std::string> bytes = readPlainFile(path);
    // No file means that nothing is paused. An empty file is not treated that way: its bytes go to
    // decode.
    if (!bytes) return {};
    return decode(*bytes);
}

void FileReconnectIntentStore::saveFile(const std::set<Uuid>& pausedShareIDs) const {
    const std::string target = intentPathOrThrow(url_);
    // A damaged or unsafe file stays untouched until the user resolves it.
    loadFile();
    // Encoded before the temporary file exists, so a failure here leaves nothing to remove.
    const std::string bytes = encode(pausedShareIDs);

    const std::string folder = AtomicWrite::folderOf(target);
    std::string temporaryPath;
    int descriptor = -1;
    for (int attempt = 0; attempt < maximumNameAttempts; ++attempt) {
        // The separator is left out for the root folder, whose path already ends in a slash. The
        // file must be in the target's folder so that the move stays within one file system.
        temporaryPath = folder + (folder == "/" ? "" : "/") + std::string(kReconnectionTemporaryPrefix) +
                        newUuid_().text() + ".tmp";
        descriptor = AtomicWrite::openTemporaryFile(temporaryPath);
        if (descriptor >= 0) break;
        // Only a name already in use is worth another try with a fresh id; other errors end the
        // save at once. After eight taken names the save fails with EEXIST.
        if (errno != EEXIST) throwPosixErrorFromErrno();
    }
    if (descriptor < 0) throw PosixError(EEXIST);

    FileHandle handle(descriptor);
    // Lives to the end of the function, past handle.close(), so the temporary file stays marked as
    // in use until it has been moved.
    const FileHandle locked = AtomicWrite::keepTemporaryLocked(handle);
    try {
        // The mode given when a file is created is narrowed by the umask; fchmod sets exactly 0600
        // regardless.
        if (fileSyscalls().fchmod(handle.descriptor(), 0600) != 0) throwPosixErrorFromErrno();
        handle.writeAll(bytes);
        // The bytes must reach the disk before the move, or a crash could leave the target's name
        // on incomplete contents.
        handle.synchronize();
        handle.close();

        struct stat status {};
        // Looked at again just before the move, which would otherwise replace a link or other
        // special file that appeared since the load. A missing target is the normal first save.
        if (lstatPath(target, &status) == 0) {
            if (!S_ISREG(status.st_mode)) throw invalidStateError();
        } else if (errno != ENOENT) {
            throwPosixErrorFromErrno();
        }
        if (AtomicWrite::moveIntoPlace(temporaryPath, target) != 0) throwPosixErrorFromErrno();
    } catch (...) {
        // Failures inside the try all pass here, so the temporary file is discarded before the
        // error goes on to the caller.
        AtomicWrite::discardTemporaryFile(handle, temporaryPath);
        throw;
    }
}

}  // namespace drivlet
