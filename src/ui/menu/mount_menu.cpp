/*
 * Turns the model's state into a list of menu items, and a clicked item's identifier back into a
 * call on the model. Reading copies the facts out of the model, and building works from those
 * facts alone. The link between the two halves is the identifier: a fixed word, or a prefix, a
 * colon and a UUID text. A click looks its target up again in the current library, so nothing
 * decided while building is relied on when acting.
 */
#include "ui/menu/mount_menu.hpp"

#include <algorithm>

#include "model/app_model.hpp"

namespace drivlet {

namespace {

// The prefixes contain no colon, so trigger can split at the first one.
std::string withIdentifier(const char* prefix, const Uuid& id) {
    return std::string(prefix) + ":" + id.text();
}

MountMenuItem action(std::string identifier, std::string title, bool enabled = true) {
    MountMenuItem item;
    item.kind = MountMenuItem::Kind::action;
    item.identifier = std::move(identifier);
    item.title = std::move(title);
    item.enabled = enabled;
    return item;
}

// Disabled like a greyed-out command, but the separate kind tells the view to connect no click to
// it.
MountMenuItem textItem(std::string identifier, std::string title) {
    MountMenuItem item;
    item.kind = MountMenuItem::Kind::text;
    item.identifier = std::move(identifier);
    item.title = std::move(title);
    item.enabled = false;
    return item;
}

MountMenuItem separator() {
    MountMenuItem item;
    item.kind = MountMenuItem::Kind::separator;
    item.enabled = false;
    return item;
}

// Both commands are present even for an empty group, whose submenu is merely disabled. Members
// coming or going therefore change no identifiers, and an open menu can be updated in place.
MountMenuItem groupSubmenu(const MountMenuGroup& entry, bool statusUnavailable) {
    MountMenuItem submenu;
    submenu.kind = MountMenuItem::Kind::submenu;
    submenu.identifier = withIdentifier(mount_menu_id::group, entry.group.id);
    submenu.title = entry.group.name;
    submenu.enabled = entry.hasMembers;
    // One busy member is enough to withhold "Mount All", while "Unmount All" depends on the
    // model's unmount test alone.
    submenu.children.push_back(action(withIdentifier(mount_menu_id::groupMount, entry.group.id),
                                      "Mount All", !entry.anyMemberBusy && !statusUnavailable));
    submenu.children.push_back(action(withIdentifier(mount_menu_id::groupUnmount, entry.group.id),
                                      "Unmount All", entry.canUnmountMembers));
    return submenu;
}

void appendShare(std::vector<MountMenuItem>& items, const MountMenuShare& entry,
                 bool statusUnavailable) {
    const Share& share = entry.share;
    // A share being reconnected is offered "Unmount", since that click stops the attempt. This
    // must stay in step with the test in trigger, which picks the direction for the same
    // identifier.
    const bool shownAsMounted = entry.mounted || entry.reconnecting;
    MountMenuItem item = action(withIdentifier(mount_menu_id::share, share.id),
                                (shownAsMounted ? "Unmount " : "Mount ") + share.name);
    item.symbol = shownAsMounted ? "eject" : "externaldrive";
    // The order of the tests matters. A mounted share follows the unmount test even when busy. An
    // unmounted one is disabled by an operation other than an automatic mount. What remains is
    // enabled unless the status is unreadable and the share does not reconnect by itself: with an
    // unreadable status, an idle share with autoReconnect can still be clicked.
    if (entry.mounted)
        item.enabled = entry.canUnmount;
    else if (entry.busy && !entry.reconnecting)
        item.enabled = false;
    else
        item.enabled = !(statusUnavailable && !share.autoReconnect);
    items.push_back(std::move(item));

    // These two lines come and go with the reconnection status, which changes the list's shape and
    // makes the view rebuild the menu.
    if (!share.autoReconnect || !entry.reconnection) return;
    const ReconnectPresentation& presentation = *entry.reconnection;
    items.push_back(textItem(withIdentifier(mount_menu_id::reconnectLine, share.id),
                             share.name + ": " + presentation.title));
    // Exactly one of the two commands is shown. Resuming waits until the share is idle, but
    // pausing stays possible while the share is busy with the automatic attempt itself, as that is
    // what it stops.
    if (presentation.canResume)
        items.push_back(action(withIdentifier(mount_menu_id::resume, share.id),
                               "Resume reconnection · " + share.name, !entry.busy));
    else
        items.push_back(action(withIdentifier(mount_menu_id::pause, share.id),
                               "Pause reconnection · " + share.name,
                               !entry.busy || entry.reconnecting));
}

}  // namespace

std::string mountMenuStatusLine(const MountMenuInputs& inputs) {
    // An unreadable status wins over loading, and both win over the count, which would mislead in
    // either case.
    if (inputs.statusUnavailable) return "Mount status unavailable";
    // A library not read yet is not an empty one.
    if (inputs.loading) return "Loading shares…";
    return std::to_string(inputs.mountedShareCount) + " of " +
           std::to_string(inputs.shares.size()) + " shares mounted";
}

std::vector<MountMenuItem> buildMountMenu(const MountMenuInputs& inputs) {
    std::vector<MountMenuItem> items;
    items.push_back(action(mount_menu_id::openMain, "Open Drivlet"));
    items.push_back(textItem(mount_menu_id::status, mountMenuStatusLine(inputs)));
    items.push_back(separator());

    for (const MountMenuGroup& group : inputs.groups)
        items.push_back(groupSubmenu(group, inputs.statusUnavailable));
    // Added only after groups, so that a library without any does not show two separators in a
    // row.
    if (!inputs.groups.empty()) items.push_back(separator());

    for (const MountMenuShare& share : inputs.shares)
        appendShare(items, share, inputs.statusUnavailable);
    // While loading, the list may be empty just because it has not been read, so the hint is held
    // back.
    if (inputs.shares.empty() && !inputs.loading)
        items.push_back(textItem(mount_menu_id::empty, "Add a share in Drivlet to get started."));

    // Tests for a request, not for a count above zero. One record gives "Review 1 Busy Share…",
    // two give "Review 2 Busy Shares…".
    if (inputs.busyVolumeCount) {
        const std::size_t count = *inputs.busyVolumeCount;
        items.push_back(separator());
        items.push_back(action(
            mount_menu_id::reviewBusy,
            "Review " + std::to_string(count) + " Busy Share" + (count == 1 ? "" : "s") + "…"));
    }
    if (inputs.hasConnectionErrors)
        items.push_back(action(mount_menu_id::reviewErrors, "Review Connection Errors…"));

    items.push_back(separator());
    items.push_back(action(mount_menu_id::unmountAll, "Unmount All Shares", inputs.canUnmountAll));
    items.push_back(action(mount_menu_id::settings, "Settings…"));
    MountMenuItem quit = action(mount_menu_id::quit, "Quit Drivlet");
    quit.shortcut = "Ctrl+Q";
    items.push_back(std::move(quit));
    return items;
}

// Shares and groups are copied, so the result stays usable after the model changes.
MountMenuInputs MountMenuInputs::read(AppModel& model) {
    MountMenuInputs inputs;
    const LibraryDocument& library = *model.library;
    const MountOperationCoordinator& coordinator = *model.operationCoordinator;
    const auto& statuses = *model.reconnection->statuses;

    inputs.shares.reserve(library.shares.size());
    for (const Share& share : library.shares) {
        MountMenuShare entry;
        entry.share = share;
        const MountOperationKey key = model.operationKey(share);
        entry.mounted = model.hasMountRecord(share);
        entry.busy = coordinator.isBusy(key);
        entry.reconnecting = coordinator.kind(key) == MountOperationKind::automaticMount;
        entry.canUnmount = model.canUnmount({share});
        // A share without a status keeps an empty reconnection and gets no reconnection lines.
        if (const auto status = statuses.find(share.id); status != statuses.end())
            entry.reconnection = ReconnectPresentation(status->second);
        inputs.shares.push_back(std::move(entry));
    }
    for (const ShareGroup& group : library.groups) {
        MountMenuGroup entry;
        entry.group = group;
        const std::vector<Share> members = model.sharesInGroup(group);
        entry.hasMembers = !members.empty();
        // False for a group without members; hasMembers is what disables such a group.
        entry.anyMemberBusy = std::any_of(members.begin(), members.end(), [&](const Share& s) {
            return coordinator.isBusy(model.operationKey(s));
        });
        entry.canUnmountMembers = model.canUnmount(members);
        inputs.groups.push_back(std::move(entry));
    }
    inputs.statusUnavailable = model.statusError->has_value();
    inputs.loading = model.isLoading.value();
    inputs.mountedShareCount = model.countSharesWithMounts();
    inputs.hasConnectionErrors = !model.operationErrors->empty() || model.notice->has_value() ||
                                 model.activityWarning->has_value();
    // Left empty when no request is pending, which leaves out the review item.
    if (const auto& request = *model.forceRequest) inputs.busyVolumeCount = request->records.size();
    inputs.canUnmountAll = model.canUnmount(library.shares);
    return inputs;
}

MountMenuActions::MountMenuActions(AppModel& model, Window window)
    : model_(model), window_(std::move(window)) {}

void MountMenuActions::mountShares(const std::vector<Share>& shares) {
    std::vector<PreparedMount> prepared = model_.prepareMounts(shares);
    // Preparation can leave nothing to mount, and then no operation is started.
    if (prepared.empty()) return;
    model_.runOperation(model_.performManualMounts(std::move(prepared)));
}

// Fixed identifiers are handled first, then those with a prefix, groups before shares.
void MountMenuActions::trigger(const std::string& identifier) {
    namespace id = mount_menu_id;
    if (identifier == id::openMain || identifier == id::reviewBusy ||
        identifier == id::reviewErrors) {
        // Calling an empty std::function throws, so each window callback is tested first.
        if (window_.openMainWindow) window_.openMainWindow();
        return;
    }
    if (identifier == id::settings) {
        if (window_.openSettings) window_.openSettings();
        return;
    }
    if (identifier == id::quit) {
        // The model is stopped before termination is requested, and even when no terminate
        // callback is set.
        model_.stop();
        if (window_.terminate) window_.terminate();
        return;
    }
    // A copy, so the iterators found below stay valid whatever the calls on the model do to its
    // library.
    const LibraryDocument library = *model_.library;
    if (identifier == id::unmountAll) {
        model_.unmountShares(library.shares);
        return;
    }

    // "share:" and a UUID text split into the kind "share" and the target. Plain words such as
    // "status" end here, having no colon.
    const auto colon = identifier.find(':');
    if (colon == std::string::npos) return;
    const std::string kind = identifier.substr(0, colon);
    const std::optional<Uuid> target = Uuid::parse(identifier.substr(colon + 1));
    if (!target) return;

    // Must come before the share lookup, because the target here is a group's identifier.
    if (kind == id::groupMount || kind == id::groupUnmount) {
        const auto group = std::find_if(library.groups.begin(), library.groups.end(),
                                        [&](const ShareGroup& g) { return g.id == *target; });
        if (group == library.groups.end()) return;
        std::vector<Share> members = model_.sharesInGroup(*group);
        if (kind == id::groupMount)
            mountShares(members);
        else
            model_.unmountShares(std::move(members));
        return;
    }

    // A "reconnectLine" identifier also gets this far, but matches none of the kinds below and
    // does nothing.
    const auto share = std::find_if(library.shares.begin(), library.shares.end(),
                                    [&](const Share& s) { return s.id == *target; });
    if (share == library.shares.end()) return;
    if (kind == id::share) {
        const bool reconnecting = model_.operationCoordinator->kind(model_.operationKey(*share)) ==
                                  MountOperationKind::automaticMount;
        // A running automatic attempt is stopped by the unmount, which pauses it first.
        if (model_.hasMountRecord(*share) || reconnecting)
            model_.unmountShares({*share});
        else
            mountShares({*share});
    } else if (kind == id::resume) {
        model_.resumeReconnection({*share});
    } else if (kind == id::pause) {
        model_.runOperation(model_.pauseReconnection({*share}));
    }
}

}  // namespace drivlet
