#include "platform/desktop/url_scheme_registration.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/private_file.hpp"
#include "base/text.hpp"

namespace drivlet::platform {

namespace {

bool hasControlCharacter(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

std::string doubledBackslashes(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// The shell's own quoting: every byte but the single quote stands for itself inside one.
std::string singleQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string entryText(const URLSchemeRegistration& registration, const std::string& exec) {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + doubledBackslashes(registration.applicationName) + "\n";
    text += "Exec=" + exec + " %u\n";
    text += "Terminal=false\n";
    text += "NoDisplay=true\n";
    text += "MimeType=x-scheme-handler/" + registration.scheme + ";\n";
    return text;
}

}  // namespace

std::optional<std::string> desktopExecArgument(std::string_view executablePath) {
    // A launcher reads "%%" as "%", so a path with "%" could never name itself again; and it
    // reads no value that is not UTF-8.
    if (executablePath.empty() || hasControlCharacter(executablePath) ||
        executablePath.find('%') != std::string_view::npos || !text::isValidUtf8(executablePath))
        return std::nullopt;
    // The reserved characters of an Exec value, which only a quoted argument may hold. A path
    // without them goes unquoted: xdg-open's generic mode takes the Exec value's first word as
    // the program's name, quotes and all.
    if (executablePath.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string_view::npos)
        return std::string(executablePath);
    std::string quoted = "\"";
    for (const char c : executablePath) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return doubledBackslashes(quoted);
}

std::optional<std::string> desktopEntryText(const URLSchemeRegistration& registration,
                                            std::string_view executablePath) {
    const std::optional<std::string> exec = desktopExecArgument(executablePath);
    if (!exec) return std::nullopt;
    return entryText(registration, *exec);
}

std::optional<URLHandlerFiles> urlHandlerFiles(const URLSchemeRegistration& registration,
                                               std::string_view executablePath,
                                               std::string_view launcherPath) {
    const std::optional<std::string> exec = desktopExecArgument(executablePath);
    // A path every mode of xdg-open reads as it stands needs no launcher.
    if (exec && *exec == executablePath && !executablePath.empty())
        return URLHandlerFiles{entryText(registration, *exec), std::nullopt};
    const std::optional<std::string> launcher = desktopExecArgument(launcherPath);
    if (!launcher) return std::nullopt;
    std::string script = "#!/bin/sh\n";
    script += "# Opens " + registration.scheme + ":// links for the desktop: starts " +
              registration.applicationName +
              " by a path that its desktop entry could not name. Written at each start.\n";
    script += "exec " + singleQuoted(executablePath) + " \"$@\"\n";
    return URLHandlerFiles{entryText(registration, "/bin/sh " + *launcher), std::move(script)};
}

std::string userApplicationsFolder() {
    // GLib's own answer, so that the entry is where GLib (and with it the desktop) finds it
    // again, beside the mimeapps.list it writes.
    return std::string(g_get_user_data_dir()) + "/applications";
}

std::string urlHandlerLauncherPath() {
    return std::string(g_get_user_data_dir()) + "/drivlet/url-handler";
}

std::optional<std::string> registerURLScheme(const URLSchemeRegistration& registration,
                                             std::string_view executablePath) {
    const std::string launcher = urlHandlerLauncherPath();
    const std::optional<URLHandlerFiles> files =
        urlHandlerFiles(registration, executablePath, launcher);
    if (!files) return "The program's path cannot be written into a desktop entry.";
    const std::string folder = userApplicationsFolder();
    const std::string path = folder + "/" + registration.desktopFileName;
    try {
        if (files->launcher) {
            createPrivateFolder(launcher.substr(0, launcher.rfind('/')));
            AtomicWrite::replaceFile(*files->launcher, launcher, ".pondrix-launcher-");
        }
        createPrivateFolder(folder);
        AtomicWrite::replaceFile(files->entry, path, ".pondrix-desktop-");
    } catch (const Error& error) {
        return "The desktop entry could not be written: " + error.description();
    }

    GDesktopAppInfo* info = g_desktop_app_info_new(registration.desktopFileName.c_str());
    if (info == nullptr) info = g_desktop_app_info_new_from_filename(path.c_str());
    if (info == nullptr) return std::string("The desktop entry could not be read back.");
    const std::string type = "x-scheme-handler/" + registration.scheme;
    GError* error = nullptr;
    const gboolean set = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error);
    g_object_unref(info);
    if (!set) {
        std::string reason = "The URL handler could not be set: ";
        reason += error != nullptr && error->message != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        return reason;
    }
    return std::nullopt;
}

}  // namespace drivlet::platform
