#include "library/share_index_cache.hpp"

#include <algorithm>

namespace drivlet {

namespace {

// Byte for byte: records equal only under canonical equivalence still replace the stored ones,
// so that readers see the texts as the table has them now.
bool sameBytes(const std::vector<MountRecord>& a, const std::vector<MountRecord>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const MountRecord& x, const MountRecord& y) {
            return x.server == y.server && x.shareName == y.shareName && x.username == y.username &&
                   x.path == y.path && x.identifier == y.identifier;
        });
}

}  // namespace

void ShareIndexCache::setLibrary(std::vector<Share> shares, std::vector<ShareGroup> groups) {
    shares_ = std::make_shared<const std::vector<Share>>(std::move(shares));
    groups_ = std::make_shared<const std::vector<ShareGroup>>(std::move(groups));
    ++libraryVersion_;
}

void ShareIndexCache::setRecords(std::vector<MountRecord> records) {
    // The mount status is read every few seconds and mostly finds the table as it was; the same
    // records keep the prepared index, and with it everything its readers derived from it.
    if (sameBytes(records, *records_)) return;
    records_ = std::make_shared<const std::vector<MountRecord>>(std::move(records));
    ++recordsVersion_;
}

std::shared_ptr<const ShareSearchIndex> ShareIndexCache::searchIndex() {
    if (!search_ || searchLibraryVersion_ != libraryVersion_) {
        search_ = std::make_shared<const ShareSearchIndex>(shares_, groups_);
        searchLibraryVersion_ = libraryVersion_;
        ++builds_.search;
    }
    return search_;
}

std::shared_ptr<const ShareMountIndex> ShareIndexCache::mountIndex() {
    if (mount_ && mountLibraryVersion_ == libraryVersion_ &&
        mountRecordsVersion_ == recordsVersion_)
        return mount_;
    if (mount_ && mountLibraryVersion_ == libraryVersion_) {
        mount_ = std::make_shared<const ShareMountIndex>(*mount_, records_);
        ++builds_.mountRecordsOnly;
    } else {
        mount_ = std::make_shared<const ShareMountIndex>(shares_, records_);
    }
    mountLibraryVersion_ = libraryVersion_;
    mountRecordsVersion_ = recordsVersion_;
    ++builds_.mount;
    return mount_;
}

}  // namespace drivlet
