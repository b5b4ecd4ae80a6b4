#pragma once
// The plain-text report a user pastes into a support message: versions, helper state, counts,
// one line per share and the latest connection events. It must carry no share name, server,
// account or path: shares appear only by their position in the library, and every free text
// passes through sanitize() first.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/task.hpp"
#include "library/library_document.hpp"
#include "library/mount_record.hpp"
#include "model/diagnostics_sanitize.hpp"
#include "mount/folders/mount_folder_helper_state.hpp"
#include "mount/routes/finder_name_support.hpp"
#include "platform/facts/system_facts.hpp"
#include "reconnect/share_activity_serving.hpp"

namespace drivlet {
class AppModel;
}  // namespace drivlet

namespace drivlet::DiagnosticsReport {

struct ShareLine {
    bool isMounted = false;
    bool finderNameOn = false;
    bool mountAtCustom = false;
    bool connectsAsGuest = false;

    friend bool operator==(const ShareLine&, const ShareLine&) = default;
};

struct EventLine {
    double date = 0;  // seconds since 2001-01-01T00:00:00Z
    std::string outcome;
    std::optional<std::string> errorCode;
    std::optional<std::string> message;
    std::optional<std::int64_t> shareNumber;
    std::optional<std::uint32_t> status;
    // The failure's errno (the C library owns that name).
    std::optional<std::int32_t> posixErrno;
    std::optional<std::string> output;

    friend bool operator==(const EventLine&, const EventLine&) = default;
};

struct Inputs {
    std::string appVersion;
    std::string appBuild;
    std::string macOSVersion;     // the running system: its distribution and version
    std::string macOSBuild;       // the kernel release it runs on
    std::string modelIdentifier;  // the computer's product name
    std::string architecture;
    MountFolderHelperState helperState = MountFolderHelperState::unavailable;
    MountFolderHelperVersionState helperVersion;
    FinderNameSupport finderName;
    std::optional<std::string> updateFeed;
    std::int64_t groupCount = 0;
    std::vector<ShareLine> shares;  // in library order
    std::vector<EventLine> events;  // in any order
    double generatedAt = 0;         // seconds since 2001-01-01T00:00:00Z
};

// The most events the report lists.
inline constexpr std::size_t maximumEventLines = 20;

// The report's lines, each ended by a line feed.
std::string text(const Inputs& inputs);

std::string helperVersionText(const MountFolderHelperVersionState& version);

// What make() reads of the application's state. Read on the main thread, afresh at each call.
class Source {
  public:
    virtual ~Source() = default;
    // The published library.
    virtual LibraryDocument library() const = 0;
    // The current mount records.
    virtual std::vector<MountRecord> mountRecords() const = 0;
    // None when the application keeps no activity log.
    virtual std::shared_ptr<ShareActivityServing> activity() const = 0;
    virtual MountFolderHelperState helperState() const = 0;
    virtual MountFolderHelperVersionState helperVersion() const = 0;
    virtual FinderNameSupport finderName() const = 0;
    virtual const platform::SystemFacts& systemFacts() const = 0;
};

// Gathers the inputs and returns their text. Runs on the main thread; reads the events of one
// share after another off it, and everything else after the last of them, so that the report
// describes the moment it is finished.
Task<std::string> make(std::shared_ptr<const Source> source, double generatedAt);
// The same over the application model, holding it weakly: the report ends as cancelled once the
// model is gone. `generatedAt` is the current date, given by the caller.
Task<std::string> make(std::shared_ptr<AppModel> model, double generatedAt);

// The inputs make() reads from the system alone: versions, build, model and architecture.
void readSystemFacts(const platform::SystemFacts& facts, Inputs& inputs);

}  // namespace drivlet::DiagnosticsReport
