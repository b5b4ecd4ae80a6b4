#pragma once
// One incoming share of an import as the user reviews it: the file's share (fixed), the saved
// shares it collides with (fixed), and the choices made during review.

#include <optional>
#include <string>
#include <vector>

#include "base/secret_string.hpp"
#include "base/uuid.hpp"
#include "library/share.hpp"
#include "transfer/import_action.hpp"
#include "transfer/import_destination.hpp"
#include "transfer/portable_library.hpp"
#include "transfer/saved_password_reuse_approval.hpp"

namespace drivlet {

struct ImportRow {
    PortableShare source;
    std::vector<Uuid> conflictingShareIDs;  // library order
    ImportAction action;
    std::optional<SecretString> passwordOverride;
    // The empty text means the default location under /Volumes.
    std::optional<std::string> mountAtPathOverride;
    // None: the automatic destinations.
    std::optional<ImportDestinationSet> destinationOverride;
    std::optional<SavedPasswordReuseApproval> reuseApproval;

    // The password the row brings: none for a guest share; else a non-empty override, else
    // the file's non-empty password.
    std::optional<SecretString> effectivePassword() const;
    // `replaced` is the saved share the row replaces, nullptr when it adds one.
    std::optional<std::string> effectiveFinderName(int fileVersion, const Share* replaced) const;
    std::optional<std::string> effectiveMountAtPath(int fileVersion, const Share* replaced) const;

    friend bool operator==(const ImportRow& a, const ImportRow& b);
};

}  // namespace drivlet
