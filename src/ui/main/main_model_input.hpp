#pragma once
// What the main window's presenters read of the application: the app model's published state,
// the reconnection controller's, the operation coordinator's answers and the prepared share
// indexes. Read-only, main thread only. AppModelInput reads a live AppModel; PlainMainModel holds
// plain values, so that a presenter's rules are checked without a model.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "library/library_document.hpp"
#include "library/mount_record.hpp"
#include "library/share.hpp"
#include "library/share_mount_index.hpp"
#include "library/share_search_index.hpp"
#include "reconnect/mount_operation_kind.hpp"
#include "reconnect/reconnect_status.hpp"

namespace drivlet::ui {

class MainModelInput {
  public:
    virtual ~MainModelInput() = default;

    // The app model's published state.
    virtual const LibraryDocument& library() const = 0;
    virtual const std::vector<MountRecord>& mountRecords() const = 0;
    virtual const std::optional<std::string>& statusError() const = 0;
    virtual const std::map<Uuid, std::string>& operationErrors() const = 0;
    virtual const std::set<Uuid>& passwordIDs() const = 0;
    virtual const std::set<std::string>& activeIdentities() const = 0;
    virtual bool isLoading() const = 0;
    virtual const std::optional<std::string>& notice() const = 0;
    // The notice is good news, not a warning.
    virtual bool noticeIsGoodNews() const = 0;
    virtual const std::optional<std::string>& activityWarning() const = 0;

    // The reconnection controller's.
    virtual const std::map<Uuid, ReconnectStatus>& statuses() const = 0;
    virtual const std::map<Uuid, std::string>& lastFailures() const = 0;
    virtual const std::optional<std::string>& storageWarning() const = 0;

    // The mount-folder helper controller's: its set-up guidance is due.
    virtual bool helperShowsGuidance() const = 0;

    // The operation coordinator, asked for the share's operation key: an operation owns it or
    // an unmount barrier holds it; the owner's kind (none for a barrier alone); a barrier.
    virtual bool isBusy(const Share& share) const = 0;
    virtual std::optional<MountOperationKind> operationKind(const Share& share) const = 0;
    virtual bool isBarred(const Share& share) const = 0;

    // The library's shares and groups prepared for searching, and the library's shares with the
    // mount records prepared for matching; both always describe the current library.
    virtual std::shared_ptr<const ShareSearchIndex> searchIndex() const = 0;
    virtual std::shared_ptr<const ShareMountIndex> mountIndex() const = 0;
};

}  // namespace drivlet::ui
