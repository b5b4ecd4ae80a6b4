#pragma once
// The live user-defaults store: one XML property list of the user's, read when the store is
// made and rewritten whole through the private atomic writer on every change. Before each write
// the file is read again, so that keys another store object or program wrote meanwhile are kept;
// keys this program does not know are kept as they were.
//
// The file is opened without following links. A link at the path reads as an empty store, and
// the first write replaces the link itself by a private file. A file that cannot be read as a
// dictionary also reads as empty but is left alone: the values then live in memory only, so that
// nothing the user had is overwritten.
//
// The folder of the file (Library/Preferences) and any missing folder above it are created with
// mode 0700 when the store is made; other parts (the SMB client settings) expect it to exist.

#include <mutex>
#include <optional>
#include <string>

#include "platform/system/user_defaults.hpp"

namespace drivlet::platform {

class PlistUserDefaults final : public UserDefaults {
  public:
    // "Library/Preferences/" + the application's identifier + ".plist", below a home folder.
    static std::string defaultPath(const std::string& home);

    explicit PlistUserDefaults(std::string path);
    ~PlistUserDefaults() override;
    PlistUserDefaults(const PlistUserDefaults&) = delete;
    PlistUserDefaults& operator=(const PlistUserDefaults&) = delete;

    bool boolForKey(const std::string& key) const override;
    // Stores the value and writes the file; a failed write keeps the value for this process.
    void setBool(const std::string& key, bool value) override;
    std::optional<std::string> stringForKey(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override;

    const std::string& path() const { return path_; }
    // Whether changes reach the file (false while the file cannot be read as a dictionary).
    bool isWritable() const;

  private:
    // Replaces the item under `key` (taking ownership of `item`, a plist_t) and writes the file.
    void store(const std::string& key, void* item);
    // Reads the file: the dictionary it holds (an empty one for no file or a link), or none when
    // it cannot be read as one. The caller owns the result.
    void* readFile() const;

    const std::string path_;
    mutable std::mutex mutex_;
    void* root_ = nullptr;  // the dictionary (a plist_t)
    bool writable_ = true;
};

}  // namespace drivlet::platform
