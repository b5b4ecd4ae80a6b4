/*
 * Keeps the prepared indexes in step with the plain library and records, and answers the
 * coordinator's questions by looking up the share's MountOperationKey in two tables. A key found
 * only among the barriers makes the share busy and barred but gives no operation kind.
 */
#include "ui/main/plain_main_model.hpp"

namespace drivlet::ui {

void PlainMainModel::setLibrary(LibraryDocument library) {
    // Stored first, because the indexes are prepared from the member and the parameter is empty of
    // its contents after the move.
    library_ = std::move(library);
    indexes_.setLibrary(library_.shares, library_.groups);
}

void PlainMainModel::setMountRecords(std::vector<MountRecord> records) {
    records_ = std::move(records);
    indexes_.setRecords(records_);
}

bool PlainMainModel::isBusy(const Share& share) const {
    const MountOperationKey key(share);
    return owners.contains(key) || barriers.contains(key);
}

std::optional<MountOperationKind> PlainMainModel::operationKind(const Share& share) const {
    const auto found = owners.find(MountOperationKey(share));
    if (found == owners.end()) return std::nullopt;
    return found->second;
}

bool PlainMainModel::isBarred(const Share& share) const {
    return barriers.contains(MountOperationKey(share));
}

std::shared_ptr<const ShareSearchIndex> PlainMainModel::searchIndex() const {
    return indexes_.searchIndex();
}

std::shared_ptr<const ShareMountIndex> PlainMainModel::mountIndex() const {
    return indexes_.mountIndex();
}

}  // namespace drivlet::ui
