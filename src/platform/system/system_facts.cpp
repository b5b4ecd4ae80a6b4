/*
 * Supplies the version and kernel variables, either live or from fixed values. The live version is
 * parsed out of the kernel release string, while the inert facts decode stored raw bytes on each
 * query.
 */
#include "platform/system/system_facts.hpp"

#include <charconv>

#include "platform/system/bundle_info.hpp"
#include "platform/system/bundle_location.hpp"
#include "platform/system/sysctl.hpp"

namespace drivlet::platform {

OperatingSystemVersion operatingSystemVersionFromRelease(std::string_view release) {
    long long numbers[3] = {0, 0, 0};
    const char* position = release.data();
    const char* const end = release.data() + release.size();
    for (int index = 0; index < 3; ++index) {
        if (index > 0) {
            // Parsing ends at the first gap and leaves the later numbers 0: "6.1-rc2" gives 6.1.0,
            // because "-" is not a ".".
            if (position == end || *position != '.') break;
            ++position;
        }
        const char* digits = position;
        while (position != end && *position >= '0' && *position <= '9') ++position;
        if (position == digits) break;
        // On overflow the number stays 0 but parsing goes on, so "99999999999999999999.5" gives
        // 0.5.0.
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
    // A release that cannot be read becomes empty text, which parses to 0.0.0.
    return operatingSystemVersionFromRelease(platform::sysctlString("kern.osrelease").value_or(""));
}

std::optional<std::string> LiveSystemFacts::sysctlString(std::string_view name) const {
    return platform::sysctlString(name);
}

std::optional<std::string> InertSystemFacts::sysctlString(std::string_view name) const {
    const auto found = kernelVariables.find(name);
    if (found == kernelVariables.end()) return std::nullopt;
    return sysctlStringFromBytes(found->second);
}

}  // namespace drivlet::platform
