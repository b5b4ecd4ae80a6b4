#pragma once
// The live user-defaults store: one XML property list of the user's, read once when the store
// is made and rewritten whole through the private atomic writer on every change. Keys this
// program does not know are kept as they were. A file that cannot be read as a dictionary is
// left alone: the values then live in memory only, so that nothing the user had is overwritten.

#include <mutex>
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

    const std::string& path() const { return path_; }
    // Whether changes reach the file (false after the file could not be read).
    bool isWritable() const;

  private:
    const std::string path_;
    mutable std::mutex mutex_;
    void* root_ = nullptr;  // the dictionary (a plist_t)
    bool writable_ = true;
};

}  // namespace drivlet::platform
