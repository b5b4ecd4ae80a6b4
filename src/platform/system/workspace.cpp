/*
 * Checks that a path is an existing folder, turns it into a file URI and launches the default
 * handler for it; a failure at any step comes back as text.
 */
#include "platform/system/workspace.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <memory>

namespace drivlet::platform {

std::optional<std::string> DesktopWorkspace::openFolder(const std::string& path) {
    // Only an existing folder: a vanished mount point must not open whatever replaced it.
    struct stat status {};
    if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &status) != 0 ||
        !S_ISDIR(status.st_mode))
        return "Not an existing folder: " + path;
    // Both GLib calls share this pointer. It is still null at the second one, because a failure of
    // the first returns early.
    GError* error = nullptr;
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, &error),
                                                  &g_free);
    if (!uri) {
        std::string text = error ? error->message : "Not a file path";
        if (error) g_error_free(error);
        return text;
    }
    // Success means that a handler was launched, not that the folder is already on screen.
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
        std::string text = error ? error->message : "The folder could not be opened";
        if (error) g_error_free(error);
        return text;
    }
    return std::nullopt;
}

}  // namespace drivlet::platform
