#pragma once
// What the application tells about the system it runs on: its own bundle's information
// dictionary, the operating system's version numbers and named kernel variables. The live
// facts read the running system; the inert ones hand back fixed values, so that a report built
// over them reads the same on every machine.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace drivlet::platform {

struct OperatingSystemVersion {
    long long major = 0;
    long long minor = 0;
    long long patch = 0;

    friend bool operator==(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

// The first three numbers of a kernel release ("6.1.0-18-amd64" gives 6.1.0): each number
// stops at the first character that is not a digit, and the next one follows only after a
// ".". A missing or unreadable number is 0.
OperatingSystemVersion operatingSystemVersionFromRelease(std::string_view release);

class SystemFacts {
  public:
    virtual ~SystemFacts() = default;
    // The main bundle's information dictionary; an empty object when it has none.
    virtual json::Json mainBundleInfo() const = 0;
    virtual OperatingSystemVersion operatingSystemVersion() const = 0;
    // The rule of sysctlString (none when unknown, unreadable, empty or too long).
    virtual std::optional<std::string> sysctlString(std::string_view name) const = 0;
};

class LiveSystemFacts final : public SystemFacts {
  public:
    json::Json mainBundleInfo() const override;
    // From the kernel release ("kern.osrelease").
    OperatingSystemVersion operatingSystemVersion() const override;
    std::optional<std::string> sysctlString(std::string_view name) const override;
};

class InertSystemFacts final : public SystemFacts {
  public:
    json::Json bundleInfo = json::Json::object();
    OperatingSystemVersion version;
    // Raw kernel variables by name, as the kernel would hand them over (a C string with its
    // NUL); read by the rule of sysctlString. Any other name has none.
    std::map<std::string, std::string, std::less<>> kernelVariables;

    json::Json mainBundleInfo() const override { return bundleInfo; }
    OperatingSystemVersion operatingSystemVersion() const override { return version; }
    std::optional<std::string> sysctlString(std::string_view name) const override;
};

}  // namespace drivlet::platform
