#pragma once
// The desktop's installed applications: the desktop entries of the XDG applications folders
// ($XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS/applications), read as the
// desktop's menus read them. A running program belongs to an application when its executable
// is the program that the entry's TryExec or Exec line names (found on the PATH when the line
// names no folder), both with their links resolved. Entries that are hidden, not shown in menus
// or not applications count as none; of two entries with one desktop identifier, the one in the
// earlier folder counts.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drivlet::platform {

// The extension of a desktop entry's file name.
inline constexpr std::string_view kDesktopEntryExtension = ".desktop";

class DesktopApplications {
  public:
    // Folders that hold desktop entries, in order of precedence; a missing one holds none.
    explicit DesktopApplications(std::vector<std::string> folders);

    // The applications folders of this session, from the environment.
    static std::vector<std::string> sessionFolders();

    // The entry (its file's path) of the application whose program is this executable, given
    // with its links resolved. The folders are read again only when one of them changed.
    std::optional<std::string> entryForExecutable(const std::string& executable);

  private:
    struct Index {
        // Every folder read, with its modification time: a change to any of them means a new
        // or removed entry.
        std::vector<std::pair<std::string, long long>> folders;
        std::map<std::string, std::string> entryByExecutable;
    };
    Index read() const;
    bool changed() const;

    std::vector<std::string> roots_;
    std::mutex mutex_;
    std::optional<Index> index_;
};

// Launches the application of a desktop entry through the desktop's launcher (GIO): an
// application that runs one window for all its launches raises it. None when launched; else why
// not.
std::optional<std::string> launchDesktopEntry(const std::string& entryPath);

}  // namespace drivlet::platform
