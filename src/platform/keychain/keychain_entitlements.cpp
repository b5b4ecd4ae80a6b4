/*
 * Answers entitlement lookups from a fixed map and supplies the one set that stands for this
 * process.
 */
#include "platform/keychain/keychain_entitlements.hpp"

namespace drivlet::platform {

namespace {

// The identifier the installed application build is signed with.
constexpr const char* installedApplicationIdentifier = "local.pondrix.Pondrix";

}  // namespace

std::optional<EntitlementValue> FixedTaskEntitlements::value(std::string_view entitlement) const {
    auto found = values_.find(entitlement);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

// The set is built on the first call and shared by later ones; it holds only the application
// identifier, as text, so other names give none.
std::shared_ptr<const TaskEntitlements> currentTaskEntitlements() {
    static const auto installed = std::make_shared<const FixedTaskEntitlements>(
        std::map<std::string, EntitlementValue, std::less<>>{
            {std::string(applicationIdentifierEntitlement),
             std::string(installedApplicationIdentifier)}});
    return installed;
}

}  // namespace drivlet::platform
