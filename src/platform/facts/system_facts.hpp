#pragma once
// What the application tells about the system it runs on: its own bundle's information
// dictionary, the operating system's version numbers, the distribution, the computer's model
// and named kernel variables. The live facts read the running system; the inert ones hand back
// fixed values, so that a report built over them reads the same on every machine.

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

// The distribution and its version from the text of an os-release file: PRETTY_NAME, followed
// by VERSION_ID when the name does not already hold it; without PRETTY_NAME, NAME (or "Linux")
// with VERSION (or VERSION_ID). Values may be quoted as in a shell, with the escapes \", \\,
// \$ and \` inside double quotes. None when the text names nothing.
std::optional<std::string> distributionFromOsRelease(std::string_view text);

class SystemFacts {
  public:
    virtual ~SystemFacts() = default;
    // The main bundle's information dictionary; an empty object when it has none.
    virtual json::Json mainBundleInfo() const = 0;
    virtual OperatingSystemVersion operatingSystemVersion() const = 0;
    // The rule of sysctlString (none when unknown, unreadable, empty or too long).
    virtual std::optional<std::string> sysctlString(std::string_view name) const = 0;
    // The distribution and its version ("Debian GNU/Linux 12 (bookworm)"); none when unknown.
    virtual std::optional<std::string> distribution() const = 0;
    // The computer's product name as its firmware reports it; none when unknown.
    virtual std::optional<std::string> productName() const = 0;
};

class LiveSystemFacts final : public SystemFacts {
  public:
    // `root` is where the system's files are read from: "/" but in tests.
    explicit LiveSystemFacts(std::string root = "/") : root_(std::move(root)) {}

    json::Json mainBundleInfo() const override;
    // From the kernel release ("kern.osrelease").
    OperatingSystemVersion operatingSystemVersion() const override;
    std::optional<std::string> sysctlString(std::string_view name) const override;
    // /etc/os-release, else /usr/lib/os-release.
    std::optional<std::string> distribution() const override;
    // /sys/class/dmi/id/product_name.
    std::optional<std::string> productName() const override;

  private:
    std::string root_;
};

class InertSystemFacts final : public SystemFacts {
  public:
    json::Json bundleInfo = json::Json::object();
    OperatingSystemVersion version;
    // Raw kernel variables by name, as the kernel would hand them over (a C string with its
    // NUL); read by the rule of sysctlString. Any other name has none.
    std::map<std::string, std::string, std::less<>> kernelVariables;
    std::optional<std::string> distributionName;
    std::optional<std::string> product;

    json::Json mainBundleInfo() const override { return bundleInfo; }
    OperatingSystemVersion operatingSystemVersion() const override { return version; }
    std::optional<std::string> sysctlString(std::string_view name) const override;
    std::optional<std::string> distribution() const override { return distributionName; }
    std::optional<std::string> productName() const override { return product; }
};

}  // namespace drivlet::platform
