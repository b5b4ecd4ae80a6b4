#include "platform/system/url_scheme_registration.hpp"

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
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + doubledBackslashes(registration.applicationName) + "\n";
    text += "Exec=" + *exec + " %u\n";
    text += "Terminal=false\n";
    text += "NoDisplay=true\n";
    text += "MimeType=x-scheme-handler/" + registration.scheme + ";\n";
    return text;
}

std::string userApplicationsFolder() {
    // GLib's own answer, so that the entry is where GLib (and with it the desktop) finds it
    // again, beside the mimeapps.list it writes.
    return std::string(g_get_user_data_dir()) + "/applications";
}

std::optional<std::string> registerURLScheme(const URLSchemeRegistration& registration,
                                             std::string_view executablePath) {
    const std::optional<std::string> text = desktopEntryText(registration, executablePath);
    if (!text) return "The program's path cannot be written into a desktop entry.";
    const std::string folder = userApplicationsFolder();
    const std::string path = folder + "/" + registration.desktopFileName;
    try {
        createPrivateFolder(folder);
        AtomicWrite::replaceFile(*text, path, ".pondrix-desktop-");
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
