/*
 * Reduces a share to three comparable strings and hashes them for use in unordered maps. The share
 * constructor normalises each part, then delegates to the one that applies the canonical form.
 */
#include "reconnect/mount_operation_key.hpp"

#include <functional>

#include "base/text.hpp"
#include "library/mount_identity.hpp"
#include "library/value_equality.hpp"

namespace drivlet {

MountOperationKey::MountOperationKey(const Share& share)
    : MountOperationKey(MountIdentity::normalizedHost(share.server),
                        text::lowercased(share.shareName),
                        MountIdentity::foldedAccount(share.username)) {}

// Case and host spelling are not folded here, so callers must pass parts that already are.
MountOperationKey::MountOperationKey(std::string_view server, std::string_view shareName,
                                     std::string_view account)
    : server(text::canonicalKey(server)),
      shareName(text::canonicalKey(shareName)),
      account(text::canonicalKey(account)) {}

}  // namespace drivlet

std::size_t std::hash<drivlet::MountOperationKey>::operator()(
    const drivlet::MountOperationKey& key) const noexcept {
    std::size_t seed = 0;
    // Covers the same three fields as equality, so equal keys hash alike.
    drivlet::hashCombine(seed, std::hash<std::string>{}(key.server));
    drivlet::hashCombine(seed, std::hash<std::string>{}(key.shareName));
    drivlet::hashCombine(seed, std::hash<std::string>{}(key.account));
    return seed;
}
