#include "platform/desktop/workspace.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <memory>

namespace drivlet::platform {

namespace {

using Kind = FolderOpeningFailure::Kind;

FolderOpeningFailure failure(Kind kind, GError* error, const char* otherwise) {
    FolderOpeningFailure result{kind, error && error->message ? error->message : otherwise};
    if (error) g_error_free(error);
    return result;
}

}  // namespace

std::optional<FolderOpeningFailure> DesktopWorkspace::openFolder(const std::string& path) {
    // Only an existing folder: a vanished mount point must not open whatever replaced it.
    struct stat status {};
    if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &status) != 0 ||
        !S_ISDIR(status.st_mode))
        return FolderOpeningFailure{Kind::notAFolder, "Not an existing folder: " + path};
    GError* error = nullptr;
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, &error),
                                                  &g_free);
    if (!uri) return failure(Kind::notAFolder, error, "Not a file path");
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
        // GIO says "not supported" when no application is registered for folders.
        const Kind kind = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)
                              ? Kind::noApplication
                              : Kind::launchFailed;
        return failure(kind, error, "The folder could not be opened");
    }
    return std::nullopt;
}

}  // namespace drivlet::platform
