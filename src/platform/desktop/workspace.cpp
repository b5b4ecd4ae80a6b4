#include "platform/desktop/workspace.hpp"

#include <gio/gio.h>

#include <chrono>
#include <memory>

#include "platform/mounts/disk_questions.hpp"

namespace drivlet::platform {

namespace {

using Kind = FolderOpeningFailure::Kind;

FolderOpeningFailure failure(Kind kind, GError* error, const char* otherwise) {
    FolderOpeningFailure result{kind, error && error->message ? error->message : otherwise};
    if (error) g_error_free(error);
    return result;
}

// Whether `path` is an existing folder, asked by a child process that walks to it without
// following a link; none when it is.
std::optional<FolderOpeningFailure> notAnExistingFolder(const std::string& path) {
    const FolderOpeningFailure gone{Kind::notAFolder, "Not an existing folder: " + path};
    if (path.empty() || path.front() != '/') return gone;
    const auto question = DiskQuestion::walkTo(path);
    if (!question) return FolderOpeningFailure{Kind::launchFailed, "Nothing could look at it"};
    // Taken back once a request waits too long: nothing of this process stays in the volume but
    // the child, which holds no other mount.
    const std::optional<int> answer = question->answerUnlessHeld(folderQuestionSeconds);
    if (!answer) return FolderOpeningFailure{Kind::notAnswering, "No answer from " + path};
    // A walk that did not stop on its way reached a folder at the end of the path.
    const std::optional<DiskWalkReport> walk = question->walk();
    if (*answer != 0 || !walk || walk->steps == 0 || walk->entriesError < 0) return gone;
    return std::nullopt;
}

}  // namespace

std::optional<FolderOpeningFailure> handFolderToFileManager(const std::string& path) {
    GError* error = nullptr;
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, &error),
                                                  &g_free);
    if (!uri) return failure(Kind::notAFolder, error, "Not a file path");
    // By the type alone: the default application for a file URL would be chosen by asking the
    // file for its type, which waits in a volume that does not answer.
    std::unique_ptr<GAppInfo, decltype(&g_object_unref)> application(
        g_app_info_get_default_for_type("inode/directory", FALSE), &g_object_unref);
    if (!application)
        return FolderOpeningFailure{Kind::noApplication,
                                    "No application is registered as handling folders"};
    GList uris{uri.get(), nullptr, nullptr};
    if (!g_app_info_launch_uris(application.get(), &uris, nullptr, &error))
        return failure(Kind::launchFailed, error, "The folder could not be opened");
    return std::nullopt;
}

std::optional<FolderOpeningFailure> DesktopWorkspace::openFolder(const std::string& path) {
    // Only an existing folder: a vanished mount point must not open whatever replaced it.
    if (auto why = notAnExistingFolder(path)) return why;
    return handFolderToFileManager(path);
}

}  // namespace drivlet::platform
