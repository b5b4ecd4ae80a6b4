#pragma once
// One SMB client configuration file ("nsmb.conf") as a loss-free list of lines: it answers what
// the file says about a key in a section, and produces new bytes in which only the two managed
// settings of "[default]" differ. Everything else (other keys and sections, comments, blank
// lines, white space, line terminators) comes back byte for byte. A pure value: no file I/O.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/smb/smb_preferences.hpp"

namespace drivlet {

// The two settings of "[default]" that the application manages.
inline constexpr std::string_view kMultichannelKey = "mc_on";
inline constexpr std::string_view kPreferWiredKey = "mc_prefer_wired";

class SMBConfigurationDocument {
  public:
    struct Line {
        std::string body;    // without its terminator
        std::string ending;  // "\n", "\r\n", or empty (only an unterminated last line)

        friend bool operator==(const Line&, const Line&) = default;
    };

    // A recognised "mc_on" or "mc_prefer_wired" line. prefix + value + suffix gives the line
    // back whenever the value is surrounded only by spaces and tabs.
    struct Setting {
        std::string key;     // lower-cased
        std::string value;   // as written, trimmed, without the inline comment
        std::string prefix;  // through the first "=", plus the spaces and tabs after it
        std::string suffix;  // spaces and tabs before the comment marker, then the comment

        friend bool operator==(const Setting&, const Setting&) = default;
    };

    // Decodes, splits and validates. Throws SMBPreferencesError unsupportedEncoding, malformed,
    // duplicateSection or duplicateKey.
    explicit SMBConfigurationDocument(std::string bytes);

    const std::vector<Line>& lines() const { return lines_; }
    const std::string& original() const { return original_; }

    // What the document says about `key` in every section named `section` (any letter case):
    // the first setting decides, "yes" is enabled and anything else disabled; none is system.
    SMBPreferenceChoice value(std::string_view key, std::string_view section) const;

    // The file with "[default]" set to the wanted choices. Never fails.
    std::string edited(const SMBPreferences& preferences) const;

    // The lower-cased name of a section header line, or nothing.
    static std::optional<std::string> sectionName(std::string_view body);
    // The managed setting on the line, or nothing (comments, other keys, no "=").
    static std::optional<Setting> setting(std::string_view body);
    // Throws malformed, duplicateSection or duplicateKey for the first offending line.
    static void validate(const std::vector<Line>& lines);

  private:
    std::vector<Line> lines_;
    std::string original_;
};

}  // namespace drivlet
