#pragma once
// The presentations' model as plain values, writing one line per call into a log that the
// window state's writes join, so that a test reads the steps of a rule in the order they ran.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/library_validation.hpp"
#include "ui/main/main_view_state.hpp"
#include "ui/main/plain_main_model.hpp"
#include "ui/sheets/presentation_model.hpp"

namespace drivlet::testing {

inline std::string names(const std::vector<Share>& shares) {
    std::string text;
    for (const Share& share : shares) text += (text.empty() ? "" : ",") + share.name;
    return text;
}

class RecordingPresentationModel final : public ui::PresentationModel {
  public:
    ui::PlainMainModel plain;
    std::optional<ForceUnmountRequest> force;
    std::optional<ForceUnmountRequest> busy;
    bool confirmation = false;
    std::vector<std::string> log;

    const ui::MainModelInput& input() const override { return plain; }
    const std::optional<ForceUnmountRequest>& forceRequest() const override { return force; }
    const std::optional<ForceUnmountRequest>& busyRequest() const override { return busy; }
    bool showForceConfirmation() const override { return confirmation; }
    void setForceRequest(std::optional<ForceUnmountRequest> request) override {
        log.push_back("forceRequest=" + describe(request));
        force = std::move(request);
    }
    void setBusyRequest(std::optional<ForceUnmountRequest> request) override {
        log.push_back("busyRequest=" + describe(request));
        busy = std::move(request);
    }
    void setShowForceConfirmation(bool show) override {
        log.push_back(std::string("showForceConfirmation=") + (show ? "true" : "false"));
        confirmation = show;
    }
    void unmountShares(std::vector<Share> shares) override {
        log.push_back("unmountShares(" + names(shares) + ")");
    }
    void confirmForceUnmount() override {
        // As the app model does: it takes the request over and clears the flow.
        log.push_back("confirmForceUnmount(" + describe(force) + ")");
        force.reset();
        busy.reset();
        confirmation = false;
    }
    void deleteShare(Share share) override { log.push_back("deleteShare(" + share.name + ")"); }
    void deleteGroup(ShareGroup group) override {
        log.push_back("deleteGroup(" + group.name + ")");
    }

    // Requests are named by their first path in the log.
    static std::string describe(const std::optional<ForceUnmountRequest>& request) {
        if (!request) return "none";
        return request->records.empty() ? "empty" : request->records.front().path;
    }
};

// Logs every write of the busy-flow fields of the window's state.
class StateLog {
  public:
    StateLog(ui::MainViewState& state, std::vector<std::string>& log) {
        connections_.push_back(state.inspector.subscribe(
            [&log](const auto& value) { log.push_back("inspector=" + selection(value)); }));
        connections_.push_back(state.pendingBusyInspector.subscribe([&log](const auto& value) {
            log.push_back("pendingBusyInspector=" + selection(value));
        }));
        connections_.push_back(state.pendingBusyRetry.subscribe([&log](const auto& value) {
            log.push_back("pendingBusyRetry=" + (value ? "[" + names(*value) + "]" : "none"));
        }));
        connections_.push_back(state.pendingForceConfirmation.subscribe([&log](bool value) {
            log.push_back(std::string("pendingForceConfirmation=") + (value ? "true" : "false"));
        }));
        connections_.push_back(state.returnToBusyAfterInspector.subscribe([&log](bool value) {
            log.push_back(std::string("returnToBusyAfterInspector=") + (value ? "true" : "false"));
        }));
    }

    // Shares in these tests are told apart by name; selections by the share's first name.
    static inline std::map<Uuid, std::string> shareNames;

  private:
    static std::string selection(const std::optional<ui::InspectorSelection>& value) {
        if (!value) return "none";
        const auto found = shareNames.find(value->id);
        const std::string name = found == shareNames.end() ? value->id.text() : found->second;
        const char* section = value->section == ui::InspectorSection::apps       ? "apps"
                              : value->section == ui::InspectorSection::activity ? "activity"
                                                                                 : "connection";
        return name + "/" + section;
    }
    std::vector<Connection> connections_;
};

inline Share busyShare(const std::string& name, const std::string& user = "alice",
                       const std::string& shareName = "") {
    Share share;
    share.id = Uuid::random();
    share.name = name;
    share.server = "nas.local";
    share.shareName = shareName.empty() ? name + "-data" : shareName;
    share.username = user;
    share.mountFolderName = share.shareName;
    StateLog::shareNames[share.id] = name;
    return share;
}

// The share's volume, mounted where the share asks for it.
inline MountRecord volumeOf(const Share& share) {
    return MountRecord{share.server, share.shareName, share.username,
                       LibraryValidation::requestedPath(share), "1:" + share.name};
}

inline ForceUnmountRequest requestFor(std::vector<MountRecord> records) {
    return ForceUnmountRequest{Uuid::random(), std::move(records)};
}

}  // namespace drivlet::testing
