#pragma once
// Makes the running application the handler of its URL scheme for the desktop: a desktop entry
// in the user's applications folder that names this copy's executable, set as the default
// handler of "x-scheme-handler/<scheme>" (GLib writes the user's mimeapps.list). Opening a URL
// of the scheme then starts the executable with the URL as its argument.
//
// xdg-open's generic mode (a desktop without a launcher of its own) takes the Exec value's first
// word as the program, quotes and all, so it cannot start a path that needs quoting. For such a
// path the entry runs a small launcher script at a fixed place in the user's data folder, which
// starts the executable by its full path.
//
// Both files go where the desktop looks for them, by the session's own variables
// ($XDG_DATA_HOME, $XDG_CONFIG_HOME, else $HOME), as the autostart entry of launch at login does;
// the application's data stays in the home folder of the password database, where the
// command-line tool finds its socket.

#include <optional>
#include <string>
#include <string_view>

namespace drivlet::platform {

struct URLSchemeRegistration {
    // The desktop entry's file name, e.g. "local.pondrix.Pondrix.desktop".
    std::string desktopFileName;
    std::string applicationName;
    std::string scheme;
};

// The executable path as one Exec argument: as it is when it holds none of the characters the
// Desktop Entry rules reserve; otherwise quoted: '"' around it, a backslash before '"', '`', '$'
// and '\\', then every backslash doubled (the entry's string escaping). None for a path holding
// '%' or a control character, or that is not UTF-8, which no launcher can start as written.
std::optional<std::string> desktopExecArgument(std::string_view executablePath);

// The desktop entry's text; none when the path cannot be quoted.
std::optional<std::string> desktopEntryText(const URLSchemeRegistration& registration,
                                            std::string_view executablePath);

// What the URL handler needs written: the desktop entry, and for an executable path that needs
// quoting (or cannot be quoted) the launcher's text, which the entry runs with /bin/sh from
// `launcherPath`. None when not even the launcher's path can be written into the entry.
struct URLHandlerFiles {
    std::string entry;
    std::optional<std::string> launcher;
};
std::optional<URLHandlerFiles> urlHandlerFiles(const URLSchemeRegistration& registration,
                                               std::string_view executablePath,
                                               std::string_view launcherPath);

// "$XDG_DATA_HOME/drivlet/url-handler" (default "$HOME/.local/share/drivlet/url-handler").
std::string urlHandlerLauncherPath();

// "$XDG_DATA_HOME/applications" (default "$HOME/.local/share/applications"), as GLib reads it.
std::string userApplicationsFolder();

// Writes the entry (and the launcher, where one is needed) with the private writer into the
// user's folders (created 0700 when missing), then makes the entry the default handler of the
// scheme. Returns none when done, else a one-line reason.
std::optional<std::string> registerURLScheme(const URLSchemeRegistration& registration,
                                             std::string_view executablePath);

}  // namespace drivlet::platform
