/*
 * Reads facts about the machine by fetching raw text and handing it to parsers that touch no files
 * themselves. The two parsers, for os-release text and for a kernel release, depend only on their
 * argument, while the live methods supply that text from files below root_ or from a kernel
 * variable. A source that cannot be read ends as no value, except that the version falls back to
 * zeros and the bundle information to an empty object.
 */
#include "platform/facts/system_facts.hpp"

#include <charconv>
#include <map>

#include "base/text.hpp"
#include "platform/bundle/bundle_info.hpp"
#include "platform/bundle/bundle_location.hpp"
#include "platform/facts/sysctl.hpp"
#include "platform/system/system_file.hpp"

namespace drivlet::platform {

namespace {

// A value as a shell reads one assignment: double quotes with their four escapes, single quotes
// taken literally, or the bare word.
std::string unquoted(std::string_view value) {
    // Only an opening quote starts quoted reading; in a bare word, later quotes and backslashes
    // stay as they are.
    if (value.empty() || (value.front() != '"' && value.front() != '\'')) return std::string(value);
    const char quote = value.front();
    std::string out;
    for (std::size_t i = 1; i < value.size(); ++i) {
        const char c = value[i];
        // The matching quote ends the value and drops the rest, so "12" followed by more text
        // gives 12. Without a closing quote, everything to the end is taken.
        if (c == quote) break;
        // A backslash before any other character is kept, and the length test keeps a final
        // backslash from reading past the end.
        if (quote == '"' && c == '\\' && i + 1 < value.size() &&
            std::string_view("\"\\$`").find(value[i + 1]) != std::string_view::npos) {
            out += value[++i];
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace

std::optional<std::string> distributionFromOsRelease(std::string_view text) {
    std::map<std::string, std::string, std::less<>> values;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = drivlet::text::trimmed(text.substr(start, end - start));
        // For a last line without a newline this is one past the size, which ends the loop.
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        std::string value =
            unquoted(drivlet::text::trimmed(std::string_view(line).substr(equals + 1)));
        // A blank value is not stored, so VERSION_ID="" counts as absent and an earlier value of
        // the same key survives.
        if (!drivlet::text::trimmed(value).empty())
            values[line.substr(0, equals)] = std::move(value);
    }
    const auto value = [&](std::string_view key) -> std::optional<std::string> {
        const auto found = values.find(key);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
    const std::optional<std::string> versionID = value("VERSION_ID");
    if (const auto pretty = value("PRETTY_NAME")) {
        // "Debian GNU/Linux 12 (bookworm)" already holds 12 and stays as it is; "Example Linux"
        // with 3 becomes "Example Linux 3".
        if (versionID && pretty->find(*versionID) == std::string::npos)
            return *pretty + " " + *versionID;
        return pretty;
    }
    const std::optional<std::string> name = value("NAME");
    const std::optional<std::string> version = value("VERSION") ? value("VERSION") : versionID;
    if (!name && !version) return std::nullopt;
    return name.value_or("Linux") + (version ? " " + *version : std::string());
}

OperatingSystemVersion operatingSystemVersionFromRelease(std::string_view release) {
    long long numbers[3] = {0, 0, 0};
    const char* position = release.data();
    const char* const end = release.data() + release.size();
    for (int index = 0; index < 3; ++index) {
        if (index > 0) {
            if (position == end || *position != '.') break;
            ++position;
        }
        const char* digits = position;
        while (position != end && *position >= '0' && *position <= '9') ++position;
        // A part without digits ends the parse: "6.x.3" gives 6.0.0, and the 3 is not read.
        if (position == digits) break;
        long long value = 0;
        // A number too large to hold counts as unreadable.
        if (std::from_chars(digits, position, value).ec == std::errc()) numbers[index] = value;
    }
    return {numbers[0], numbers[1], numbers[2]};
}

json::Json LiveSystemFacts::mainBundleInfo() const {
    const std::optional<std::string> bundle = mainBundleFolder();
    return bundle ? bundleInfoDictionary(*bundle) : json::Json::object();
}

OperatingSystemVersion LiveSystemFacts::operatingSystemVersion() const {
    // A missing variable becomes empty text, which parses to 0.0.0.
    return operatingSystemVersionFromRelease(platform::sysctlString("kern.osrelease").value_or(""));
}

std::optional<std::string> LiveSystemFacts::sysctlString(std::string_view name) const {
    // The qualifier is needed: the bare name would find this method and call it without end.
    return platform::sysctlString(name);
}

std::optional<std::string> LiveSystemFacts::distribution() const {
    for (const char* path : {"etc/os-release", "usr/lib/os-release"}) {
        // The first readable file decides, even when it names nothing; the second is tried only
        // when the first cannot be read.
        if (const std::optional<std::string> text = readSystemFile(root_ + "/" + path))
            return distributionFromOsRelease(*text);
    }
    return std::nullopt;
}

std::optional<std::string> LiveSystemFacts::productName() const {
    const std::optional<std::string> text =
        readSystemFile(root_ + "/sys/class/dmi/id/product_name");
    if (!text) return std::nullopt;
    // One line; whatever follows a line break is not part of the name.
    const std::string name =
        drivlet::text::trimmed(std::string_view(*text).substr(0, text->find('\n')));
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<std::string> InertSystemFacts::sysctlString(std::string_view name) const {
    const auto found = kernelVariables.find(name);
    if (found == kernelVariables.end()) return std::nullopt;
    return sysctlStringFromBytes(found->second);
}

}  // namespace drivlet::platform
