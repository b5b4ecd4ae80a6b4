/*
 * Turns the state a VolumeGate gives into sentences for the user. wordUnderList speaks of the
 * shown folder itself while it is silent or pending, and otherwise of the silent mount points
 * directly inside it; whyNotChosen gives a reason for a path that is not clear. Both only read the
 * gate, so their words hold for the moment of the call.
 */
#include "ui/chooser/program/volume_words.hpp"

#include <vector>

namespace drivlet::chooser {

namespace {

std::string quoted(const std::string& text) {
    return "\u201c" + text + "\u201d";
}

// Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole text is kept.
std::string lastName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The mount point of the mask on the way to `path`, if any.
std::optional<std::string> maskOver(const std::string& path, const VolumeGate& gate) {
    for (const std::string& mountPoint : gate.questions())
        if (liesIn(mountPoint, path)) return mountPoint;
    return std::nullopt;
}

}  // namespace

std::string wordUnderList(const std::string& folder, const VolumeGate& gate) {
    switch (gate.stateOf(folder)) {
        case VolumeGate::State::silent:
            return "This folder does not answer, so nothing in it is listed.";
        case VolumeGate::State::pending:
            return "Waiting for this folder to answer\u2026";
        case VolumeGate::State::clear:
            break;
    }
    std::vector<std::string> names;
    for (const std::string& mountPoint : gate.silentMasks()) {
        const std::size_t slash = mountPoint.rfind('/');
        // The slash of "/disk" is at 0, where substr would give an empty parent that never equals
        // "/".
        const std::string parent = slash == 0 ? "/" : mountPoint.substr(0, slash);
        if (parent == folder) names.push_back(quoted(lastName(mountPoint)));
    }
    if (names.empty()) return {};
    if (names.size() == 1) return names[0] + " does not answer, so it is not listed.";
    std::string list;
    for (std::size_t index = 0; index < names.size(); ++index) {
        // Three names read "a, b and c": index 1 gets the comma, index 2 is the last and gets "
        // and ".
        if (index > 0) list += index + 1 == names.size() ? " and " : ", ";
        list += names[index];
    }
    return list + " do not answer, so they are not listed.";
}

std::optional<std::string> whyNotChosen(const std::string& path, const VolumeGate& gate) {
    const VolumeGate::State state = gate.stateOf(path);
    if (state == VolumeGate::State::clear) return std::nullopt;
    // When no mount point in question covers the path, the path itself is named.
    const std::string volume = quoted(maskOver(path, gate).value_or(path));
    if (state == VolumeGate::State::pending)
        return "The folder " + volume + " has not answered yet. Try again in a moment.";
    return "The folder " + volume + " does not answer, so nothing in it can be chosen. Choose " +
           "another folder.";
}

}  // namespace drivlet::chooser
