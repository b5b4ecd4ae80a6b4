/*
 * Works out the password, Finder name and Mount At path an import row ends up with: review choices
 * win, then the file's values, except where an older file version defers to the replaced share.
 */
#include "transfer/import_row.hpp"

#include "base/text.hpp"

namespace drivlet {

namespace {

bool sameOptionalRowText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Once presence matches, an unset a means both are unset, so neither is dereferenced; unset
    // and empty text stay different.
    return a.has_value() == b.has_value() && (!a || text::canonicallyEqual(*a, *b));
}

}  // namespace

std::optional<SecretString> ImportRow::effectivePassword() const {
    if (source.connectAs == ShareConnectAs::guest) return std::nullopt;
    if (passwordOverride && !passwordOverride->empty()) return passwordOverride;
    if (source.password && !source.password->empty()) return source.password;
    return std::nullopt;
}

std::optional<std::string> ImportRow::effectiveFinderName(int fileVersion,
                                                          const Share* replaced) const {
    // From version 3 a missing name yields none even when the replaced share has one.
    if (fileVersion > 2) return source.finderName;
    if (replaced != nullptr) return replaced->finderName;
    return std::nullopt;
}

std::optional<std::string> ImportRow::effectiveMountAtPath(int fileVersion,
                                                           const Share* replaced) const {
    if (mountAtPathOverride) {
        // Stops here, or the file's or replaced share's path would undo the choice of the default
        // location.
        if (mountAtPathOverride->empty()) return std::nullopt;
        return mountAtPathOverride;
    }
    // Version 2 differs from the Finder name rule: its own path counts, even when missing.
    if (fileVersion == 1 && replaced != nullptr) return replaced->mountAtPath;
    return source.mountAtPath;
}

bool operator==(const ImportRow& a, const ImportRow& b) {
    return a.source == b.source && a.conflictingShareIDs == b.conflictingShareIDs &&
           a.action == b.action && a.passwordOverride == b.passwordOverride &&
           sameOptionalRowText(a.mountAtPathOverride, b.mountAtPathOverride) &&
           a.destinationOverride == b.destinationOverride && a.reuseApproval == b.reuseApproval;
}

}  // namespace drivlet
