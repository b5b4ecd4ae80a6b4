#pragma once
// The signing entitlements of the running program, as the Keychain sees them. The installed
// application build carries an application identifier, which lets it keep modern items; the
// double lets tests choose any entitlement values, or none.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace drivlet::platform {

// The entitlement that names the application to the Keychain.
inline constexpr std::string_view applicationIdentifierEntitlement =
    "com.apple.application-identifier";

// An entitlement's value: text, a flag or a number.
using EntitlementValue = std::variant<std::string, bool, long long>;

class TaskEntitlements {
  public:
    virtual ~TaskEntitlements() = default;
    // The value of an entitlement, or none when the program does not carry it.
    virtual std::optional<EntitlementValue> value(std::string_view entitlement) const = 0;
};

// The entitlements of this process; null when they cannot be determined.
std::shared_ptr<const TaskEntitlements> currentTaskEntitlements();

// A fixed set of entitlements.
class FixedTaskEntitlements final : public TaskEntitlements {
  public:
    explicit FixedTaskEntitlements(std::map<std::string, EntitlementValue, std::less<>> values)
        : values_(std::move(values)) {}
    std::optional<EntitlementValue> value(std::string_view entitlement) const override;

  private:
    std::map<std::string, EntitlementValue, std::less<>> values_;
};

}  // namespace drivlet::platform
