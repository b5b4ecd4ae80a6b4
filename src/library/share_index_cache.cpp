#include "library/share_index_cache.hpp"

namespace drivlet {

void ShareIndexCache::setLibrary(std::vector<Share> shares, std::vector<ShareGroup> groups) {
    shares_ = std::make_shared<const std::vector<Share>>(std::move(shares));
    groups_ = std::make_shared<const std::vector<ShareGroup>>(std::move(groups));
    ++libraryVersion_;
}

void ShareIndexCache::setRecords(std::vector<MountRecord> records) {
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
