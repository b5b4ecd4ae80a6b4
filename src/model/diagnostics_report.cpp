/*
 * Collects the application's state into an Inputs value and lays that out as plain text. The
 * make() over the model wraps it in a weak Source and hands over to the make() that reads through
 * that interface. That one fetches the events share by share, then reads the remaining state in
 * one go and passes it all to text(). A share's position in the first library read is its number
 * in both the share lines and the event lines. Free text is sanitized as its line is written, but
 * a share's Mount At path has to be cut out earlier, while the share is still at hand.
 */
#include "model/diagnostics_report.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "library/connection_event_reason.hpp"
#include "library/share_mount_index.hpp"
#include "model/app_model.hpp"
#include "mount/smb_mount_policy.hpp"
#include "reconnect/connection_event.hpp"

namespace drivlet::DiagnosticsReport {
namespace {

constexpr std::string_view unknown = "unknown";

// The switch has no default, so a compiler that checks enumerations can point out a new state left
// out here. The return after it answers for a value outside the enumeration.
std::string stateWord(MountFolderHelperState state) {
    switch (state) {
        case MountFolderHelperState::enabled:
            return "enabled";
        case MountFolderHelperState::disabled:
            return "not enabled";
        case MountFolderHelperState::requiresApproval:
            return "waiting for approval";
        case MountFolderHelperState::notFound:
            return "not registered";
        case MountFolderHelperState::unavailable:
            return "unavailable in this copy";
    }
    return "unavailable in this copy";
}

// Support is tested first: on an unsupported computer the verified flag has no effect on the text.
std::string finderNameText(const FinderNameSupport& support) {
    if (!support.isSupported) return "not supported on this computer";
    if (support.isVerifiedBuild) return "supported, verified build";
    return "experimental on this system build";
}

// A second share that is mounted, with everything else at its default, gives "share 2: mounted,
// volume-name off, mount-at default". Only fixed words and the number go in, so nothing here needs
// sanitize(); a name or path added to this line would.
std::string shareLineText(std::size_t number, const ShareLine& line) {
    std::string result = "share " + std::to_string(number) + ": ";
    result += line.isMounted ? "mounted" : "not mounted";
    result += ", volume-name ";
    result += line.finderNameOn ? "on" : "off";
    result += ", mount-at ";
    result += line.mountAtCustom ? "custom" : "default";
    if (line.connectsAsGuest) result += ", connect-as guest";
    return result;
}

// Optional parts are left out whole, label included, so an event with only a date and an outcome
// ends after the outcome.
std::string eventLineText(const EventLine& event) {
    std::string result = formatIso8601(event.date) + " ";
    if (event.shareNumber) result += "share " + std::to_string(*event.shareNumber) + " ";
    result += sanitize(event.outcome);
    if (event.errorCode) result += " code=" + sanitize(*event.errorCode);
    if (event.status) {
        // The longest result is 18 characters, ten for " status=0x" and eight hex digits, plus the
        // closing zero. A status of 5 prints as " status=0x00000005".
        char formatted[32];
        std::snprintf(formatted, sizeof formatted, " status=0x%08X",
                      static_cast<unsigned int>(*event.status));
        result += formatted;
    }
    if (event.posixErrno) result += " errno=" + std::to_string(*event.posixErrno);
    if (event.output && !event.output->empty()) {
        // Double quotes inside the output become apostrophes, so that the closing quote added
        // below is the only one that can end the field.
        std::string output = sanitize(*event.output);
        std::replace(output.begin(), output.end(), '"', '\'');
        result += " output=\"" + output + "\"";
    }
    if (event.message && !event.message->empty()) result += " " + sanitize(*event.message);
    return result;
}

// A text of the bundle's information dictionary, else "unknown".
std::string bundleString(const json::Json& info, const char* key) {
    if (!info.is_object()) return std::string(unknown);
    const auto found = info.find(key);
    // A value of another type, such as a number, counts as missing; it is not converted.
    if (found == info.end() || !found->is_string()) return std::string(unknown);
    return found->get<std::string>();
}

void replaceAll(std::string& text, std::string_view needle, std::string_view replacement) {
    // An empty needle is found at every position, so the loop below would insert replacements
    // without end.
    if (needle.empty()) return;
    // The search resumes after the inserted text. Otherwise the needle "path" would be found again
    // inside its own replacement "[path]", and the loop would not finish.
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + replacement.size())) {
        text.replace(at, needle.size(), replacement);
    }
}

// An event's output with the share's own Mount At path, as given and as the mount policy
// records it, replaced by "[path]": such a path may hold blanks, at which sanitize() would stop.
std::string withoutMountAtPath(std::string output, const Share& share) {
    // With no path of its own the share adds nothing to hide here, and the output is left to
    // sanitize().
    if (!share.mountAtPath || share.mountAtPath->empty()) return output;
    const std::string& path = *share.mountAtPath;
    // Without this, sanitize() would turn "at /mnt/My Files" into "at [path] Files" and leave the
    // end of the folder's name in the report.
    replaceAll(output, path, "[path]");
    // The mount policy replaces names and accounts inside the output, the path's included.
    const std::optional<std::string> recorded =
        SMBMountPolicy::redactedCommandOutput(path, share, std::nullopt);
    // When the policy changes nothing in the path, the first pass has already replaced it and a
    // second would search for the same text.
    if (recorded && *recorded != path) replaceAll(output, *recorded, "[path]");
    return output;
}

// Turns a logged event into what the report may print. The share serves only to clean the output
// and is not named in the line; the number, counted from 1, takes its place. The other texts are
// names of enumeration values.
EventLine eventLine(const ConnectionEvent& event, const Share& share, std::int64_t shareNumber) {
    EventLine line;
    line.date = event.date;
    line.outcome = std::string(toString(event.kind));
    if (event.reason) line.errorCode = std::string(toString(*event.reason));
    line.shareNumber = shareNumber;
    line.status = event.status;
    line.posixErrno = event.posixErrno;
    if (event.commandOutput) line.output = withoutMountAtPath(*event.commandOutput, share);
    return line;
}

}  // namespace

// The helper's own text passes through sanitize() in each case that prints it, since it may be an
// error message as well as a version. The protocol numbers go in as they are.
std::string helperVersionText(const MountFolderHelperVersionState& version) {
    using Kind = MountFolderHelperVersionState::Kind;
    switch (version.kind) {
        case Kind::current:
            return "version " + sanitize(version.text) + ", protocol matches";
        case Kind::mismatched:
            return "version " + sanitize(version.text) + ", protocol mismatch (running " +
                   std::to_string(version.protocol) + ", expected " +
                   std::to_string(version.expected) + ")";
        case Kind::unreachable:
            return "not reachable (" + sanitize(version.text) + ")";
        case Kind::stale:
            return "not reachable; every connection failed (" + sanitize(version.text) + ")";
        case Kind::notListening:
            return "not listening on its socket (" + sanitize(version.text) + ")";
        case Kind::notQueried:
            return "version not checked";
        case Kind::legacy:
            return "older helper, no version reply";
        case Kind::notApplicable:
            return "version not applicable";
    }
    return "version not checked";
}

// Works from its inputs alone and reads neither the clock nor the model, so a report can be built
// from hand-made values.
std::string text(const Inputs& inputs) {
    std::vector<std::string> lines;
    lines.push_back("Drivlet diagnostic info");
    lines.push_back("Generated: " + formatIso8601(inputs.generatedAt));
    lines.push_back("");
    lines.push_back("App: " + sanitize(inputs.appVersion) + " (build " + sanitize(inputs.appBuild) +
                    ")");
    lines.push_back("System: " + sanitize(inputs.macOSVersion) + " (kernel " +
                    sanitize(inputs.macOSBuild) + ")");
    lines.push_back("Computer: " + sanitize(inputs.modelIdentifier) + ", " +
                    sanitize(inputs.architecture));
    lines.push_back("Mount folder helper: " + stateWord(inputs.helperState) + "; " +
                    helperVersionText(inputs.helperVersion));
    lines.push_back("Volume names: " + finderNameText(inputs.finderName));
    lines.push_back("Update feed: " +
                    (inputs.updateFeed ? sanitize(*inputs.updateFeed) : "not recorded"));
    lines.push_back("Shares: " + std::to_string(inputs.shares.size()));
    lines.push_back("Groups: " + std::to_string(inputs.groupCount));
    lines.push_back("");
    lines.push_back("Share status");
    if (inputs.shares.empty()) lines.push_back("none");
    // The number is the index plus one, as make() counts for the events, so "share 3" means the
    // same share in both sections.
    for (std::size_t index = 0; index < inputs.shares.size(); ++index) {
        lines.push_back(shareLineText(index + 1, inputs.shares[index]));
    }
    lines.push_back("");
    lines.push_back("Recent connection events (newest first, up to " +
                    std::to_string(maximumEventLines) + ")");
    if (inputs.events.empty()) lines.push_back("none");
    // Pointers are sorted, not the events: the inputs are const, and their strings need no
    // copying. They stay valid because the vector they point into is not changed here.
    std::vector<const EventLine*> events;
    events.reserve(inputs.events.size());
    for (const EventLine& event : inputs.events) events.push_back(&event);
    // Stable, so events of the same date keep the order in which they were gathered.
    std::stable_sort(events.begin(), events.end(),
                     [](const EventLine* a, const EventLine* b) { return a->date > b->date; });
    // The cut must follow the sort, so that it drops the oldest: of 25 events the last five go.
    // The test matters too, as resizing 3 events to 20 would add 17 null pointers for the loop
    // below to follow.
    if (events.size() > maximumEventLines) events.resize(maximumEventLines);
    for (const EventLine* event : events) lines.push_back(eventLineText(*event));

    std::string result;
    for (const std::string& line : lines) {
        result += line;
        result += '\n';
    }
    return result;
}

// Each fact falls back to "unknown" by itself, so one that cannot be read does not cost the report
// the others. Fields that do not come from the system are left as they were.
void readSystemFacts(const platform::SystemFacts& facts, Inputs& inputs) {
    const json::Json info = facts.mainBundleInfo();
    inputs.appVersion = bundleString(info, "CFBundleShortVersionString");
    inputs.appBuild = bundleString(info, "CFBundleVersion");
    // The system is its distribution, built on the kernel release that runs; the model is the
    // product name the firmware reports.
    inputs.macOSVersion = facts.distribution().value_or(std::string(unknown));
    inputs.macOSBuild = facts.sysctlString("kern.osrelease").value_or(std::string(unknown));
    inputs.modelIdentifier = facts.productName().value_or(std::string(unknown));
    // The machine that runs the report, not a fixed processor.
    inputs.architecture = facts.sysctlString("hw.machine").value_or(std::string(unknown));
}

Task<std::string> make(std::shared_ptr<const Source> source, double generatedAt) {
    // This copy fixes the numbering for the whole report. Were the list read again for the share
    // lines, a share added or removed during the waits below could shift the numbers away from
    // those already given to events.
    const std::vector<Share> shares = source->library().shares;

    Inputs inputs;
    const std::shared_ptr<ShareActivityServing> activity = source->activity();
    if (activity && !shares.empty()) {
        for (std::size_t index = 0; index < shares.size(); ++index) {
            const Share& share = shares[index];
            // The work runs off the main thread, so it captures the log's pointer and the share's
            // id by value and touches neither the source nor the library.
            auto fetch = offload([activity, id = share.id] { return activity->fetchEvents(id); });
            // Each fetch is awaited before the next begins, so events arrive in library order, and
            // the main thread is free meanwhile. The library and the mounts may therefore change
            // here.
            const std::vector<ConnectionEvent> events = co_await fetch;
            for (const ConnectionEvent& event : events) {
                inputs.events.push_back(
                    eventLine(event, share, static_cast<std::int64_t>(index) + 1));
            }
        }
    }

    // Read again because the waits above may have made the first copy old. Nothing from here to
    // the end suspends, so no other main-thread work can come between the remaining reads. An
    // added co_await would break that.
    const LibraryDocument current = source->library();
    const ShareMountIndex mounts(
        std::make_shared<const std::vector<Share>>(current.shares),
        std::make_shared<const std::vector<MountRecord>>(source->mountRecords()));
    // Walks the first list, to which the event numbers belong, while the mount state comes from
    // the records just read.
    for (const Share& share : shares) {
        inputs.shares.push_back({
            .isMounted = mounts.hasMountRecord(share),
            .finderNameOn = share.finderName && !share.finderName->empty(),
            .mountAtCustom = share.mountAtPath.has_value(),
            .connectsAsGuest = share.connectAs == ShareConnectAs::guest,
        });
    }

    readSystemFacts(source->systemFacts(), inputs);
    inputs.helperState = source->helperState();
    inputs.helperVersion = source->helperVersion();
    inputs.finderName = source->finderName();
    inputs.groupCount = static_cast<std::int64_t>(current.groups.size());
    inputs.generatedAt = generatedAt;
    co_return text(inputs);
}

namespace {

// The application model as make() reads it, held weakly as every task of the model holds it:
// once the model is gone, the report ends as cancelled.
class AppModelSource final : public Source {
  public:
    explicit AppModelSource(std::weak_ptr<AppModel> model) : model_(std::move(model)) {}

    // The locked model lives until the end of the return expression, long enough for the value to
    // be copied out. No strong reference outlasts the call.
    LibraryDocument library() const override { return model()->library.value(); }
    std::vector<MountRecord> mountRecords() const override { return model()->mountRecords.value(); }
    std::shared_ptr<ShareActivityServing> activity() const override { return model()->activity; }
    // A model built without the helper's controller has no helper in this copy.
    MountFolderHelperState helperState() const override {
        // The model is asked once and the pointer kept, so the null test and the read concern the
        // same helper.
        const auto helper = model()->mountFolderHelper;
        return helper ? helper->state.value() : MountFolderHelperState::unavailable;
    }
    MountFolderHelperVersionState helperVersion() const override {
        const auto helper = model()->mountFolderHelper;
        return helper ? helper->version.value() : MountFolderHelperVersionState::notApplicable();
    }
    FinderNameSupport finderName() const override { return FinderNameSupport::current(); }
    const platform::SystemFacts& systemFacts() const override { return facts_; }

  private:
    // The exception leaves through whichever getter was called and ends the make() that is
    // reading, so no partial report is returned.
    std::shared_ptr<AppModel> model() const {
        std::shared_ptr<AppModel> model = model_.lock();
        if (!model) throw CancellationError();
        return model;
    }

    std::weak_ptr<AppModel> model_;
    // Owned by the source, so the reference systemFacts() gives out stays valid as long as the
    // source does, even after the model is gone.
    platform::LiveSystemFacts facts_;
};

}  // namespace

Task<std::string> make(std::shared_ptr<AppModel> model, double generatedAt) {
    std::shared_ptr<const Source> source = std::make_shared<const AppModelSource>(model);
    // A coroutine's parameters live in its frame until it finishes. Without this reset the frame
    // would hold the model through all the fetches, and the weak reference in the source would be
    // pointless.
    model.reset();
    Task<std::string> report = make(std::move(source), generatedAt);
    co_return co_await report;
}

}  // namespace drivlet::DiagnosticsReport
