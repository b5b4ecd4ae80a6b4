#pragma once
// The live user-defaults store: one JSON file of the user's (an object of the keys, each a
// Boolean or a text), read when the store is made and rewritten whole through the private
// atomic writer on every change. Before each write the file is read again, so that keys another
// store object or program wrote meanwhile are kept; keys this program does not know are kept as
// they were.
//
// The file is opened without following links. A link at the path reads as an empty store, and
// the first write replaces the link itself by a private file. A file that cannot be read as an
// object also reads as empty but is left alone: the values then live in memory only, so that
// nothing the user had is overwritten.
//
// The folder of the file (the settings folder) and any missing folder above it are created with
// mode 0700 when the store is made; other parts (the SMB client settings) expect it to exist.

#include <mutex>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "platform/settings/user_defaults.hpp"

namespace drivlet::platform {

class JsonUserDefaults final : public UserDefaults {
  public:
    explicit JsonUserDefaults(std::string path);
    JsonUserDefaults(const JsonUserDefaults&) = delete;
    JsonUserDefaults& operator=(const JsonUserDefaults&) = delete;

    bool boolForKey(const std::string& key) const override;
    // Stores the value and writes the file; a failed write keeps the value for this process.
    void setBool(const std::string& key, bool value) override;
    std::optional<std::string> stringForKey(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override;

    const std::string& path() const { return path_; }
    // Whether changes reach the file (false while the file cannot be read as an object).
    bool isWritable() const;

    // The file's bytes for `values` (an object): sorted keys, two-space indentation, a final
    // line break.
    static std::string encode(const json::Json& values);

  private:
    // Replaces the value under `key` and writes the file.
    void store(const std::string& key, json::Json value);
    // Reads the file: the object it holds (an empty one for no file or a link), or none when it
    // cannot be read as one.
    std::optional<json::Json> readFile() const;

    const std::string path_;
    mutable std::mutex mutex_;
    json::Json root_ = json::Json::object();
    bool writable_ = true;
};

}  // namespace drivlet::platform
