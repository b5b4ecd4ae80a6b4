#pragma once
// Holds the library and the mount records that the window and the menu read on every redraw,
// and their prepared indexes. Each set is a change, except records byte for byte as stored: it
// advances a version, and an index is rebuilt on the first read after a change of what it
// depends on (the search index on the library; the mount index on the library and the records,
// keeping the prepared shares when only the records changed). Used on one thread; the indexes
// handed out are immutable, and one that is handed out again means nothing it holds changed.

#include <cstdint>
#include <memory>
#include <vector>

#include "library/mount_record.hpp"
#include "library/share.hpp"
#include "library/share_group.hpp"
#include "library/share_mount_index.hpp"
#include "library/share_search_index.hpp"

namespace drivlet {

class ShareIndexCache {
  public:
    void setLibrary(std::vector<Share> shares, std::vector<ShareGroup> groups);
    void setRecords(std::vector<MountRecord> records);

    std::shared_ptr<const ShareSearchIndex> searchIndex();
    std::shared_ptr<const ShareMountIndex> mountIndex();

    // How many times each index was built, and how many of the mount index builds reused the
    // prepared shares.
    struct Builds {
        std::uint64_t search = 0;
        std::uint64_t mount = 0;
        std::uint64_t mountRecordsOnly = 0;
    };
    const Builds& builds() const { return builds_; }

  private:
    std::shared_ptr<const std::vector<Share>> shares_ = std::make_shared<std::vector<Share>>();
    std::shared_ptr<const std::vector<ShareGroup>> groups_ =
        std::make_shared<std::vector<ShareGroup>>();
    std::shared_ptr<const std::vector<MountRecord>> records_ =
        std::make_shared<std::vector<MountRecord>>();
    std::uint64_t libraryVersion_ = 0;
    std::uint64_t recordsVersion_ = 0;

    std::shared_ptr<const ShareSearchIndex> search_;
    std::uint64_t searchLibraryVersion_ = 0;
    std::shared_ptr<const ShareMountIndex> mount_;
    std::uint64_t mountLibraryVersion_ = 0;
    std::uint64_t mountRecordsVersion_ = 0;
    Builds builds_;
};

}  // namespace drivlet
