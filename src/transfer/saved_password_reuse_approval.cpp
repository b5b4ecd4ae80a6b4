/*
 * Ties an approval to the accounts it was given for. The saved share must still carry the original
 * server and user name, and the incoming share the proposed pair, so a real change to either side
 * ends the match. Both sides go through the same two helpers.
 */
#include "transfer/saved_password_reuse_approval.hpp"

#include "base/text.hpp"
#include "library/mount_identity.hpp"
#include "transfer/portable_library.hpp"

namespace drivlet {

namespace {

bool sameReuseServer(std::string_view a, std::string_view b) {
    return text::canonicallyEqual(MountIdentity::normalizedHost(a),
                                  MountIdentity::normalizedHost(b));
}

bool sameUsername(std::string_view a, std::string_view b) {
    return text::canonicallyEqual(MountIdentity::foldedAccount(a), MountIdentity::foldedAccount(b));
}

}  // namespace

bool SavedPasswordReuseApproval::matches(const Share& saved, const PortableShare& incoming) const {
    return targetID == saved.id && sameReuseServer(originalServer, saved.server) &&
           sameUsername(originalUsername, saved.username) &&
           saved.connectAs != ShareConnectAs::guest &&
           sameReuseServer(proposedServer, incoming.server) &&
           sameUsername(proposedUsername, incoming.username);
}

// Looser spellings do not count here: neither host normalisation nor account folding is applied
// first, so two approvals can match the same pair of shares and still be unequal.
bool operator==(const SavedPasswordReuseApproval& a, const SavedPasswordReuseApproval& b) {
    return a.targetID == b.targetID && text::canonicallyEqual(a.originalServer, b.originalServer) &&
           text::canonicallyEqual(a.originalUsername, b.originalUsername) &&
           text::canonicallyEqual(a.proposedServer, b.proposedServer) &&
           text::canonicallyEqual(a.proposedUsername, b.proposedUsername);
}

}  // namespace drivlet
