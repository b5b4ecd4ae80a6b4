#pragma once
// The words a user of this desktop reads for its parts. The texts this program inherited name
// the parts of another desktop; every text the user sees (labels, tooltips, accessible names,
// alerts, notices, command-line output) uses the right-hand words instead. The test beside this
// table scans the string literals of the sources and the README for the left-hand patterns; the
// table lives with the test so that the program's own sources hold none of those words.
//
// Kept as they are: product names, file names and paths (the installed copy at
// /Applications/Drivlet.app, mount folders under /Volumes), JSON keys, bundle identifiers,
// symbol names, log subsystems and the "SMB" words.

#include <string_view>

namespace drivlet::ui {

struct DesktopWord {
    // An ECMAScript regular expression over one text.
    std::string_view pattern;
    // What a text says in its place.
    std::string_view instead;
};

// clang-format off
inline constexpr DesktopWord kDesktopWords[] = {
    {R"(\bKeychain\b)", "the keyring (\"Saved in keyring\", \"Keyring error: …\")"},
    {R"(\bFinder\b)", "the file manager (\"Open in File Manager\"); a volume name, custom volume name"},
    {R"(\bmacOS\b)", "the system, this computer, or Linux where the product is meant"},
    {R"(\bMac\b)", "this computer (\"restart the computer\")"},
    {R"(Shift-Command|Command-[A-Z](?![a-z])|⌘)", "the keys that work here (Ctrl+Shift+M, Ctrl+)"},
    {R"([Mm]enu[- ]bar)", "the system tray, tray icon"},
    {R"(System Settings|Login Items)", "what the desktop or Drivlet's own Settings offers"},
    {R"(Developer ID)", "the installed copy at /Applications/Drivlet.app (sudo scripts/install)"},
    {R"(\b[Ee]ject)", "unmount"},
    {R"(\bApplications\b)", "the installed copy at /Applications/Drivlet.app"},
    {R"(\blaunchd\b)", "systemd"},
};
// clang-format on

// Texts that contain a left-hand word but stay: the installed copy's path.
inline constexpr std::string_view kKeptDesktopTexts[] = {"/Applications/Drivlet.app"};

}  // namespace drivlet::ui
