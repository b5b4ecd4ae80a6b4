/*
 * Turns a helper's version state into the sentence shown for it, and into tooltip help for the one
 * kind that has any. A switch on the kind picks the sentence; the kinds where no usable answer
 * came end with the shared status hint, which tells where to look further. An empty optional means
 * there is nothing to show.
 */
#include "ui/helper/helper_version_detail.hpp"

#include "ui/helper/helper_setup_text.hpp"

namespace drivlet {

std::optional<std::string> helperVersionDetail(const MountFolderHelperVersionState& version) {
    using Kind = MountFolderHelperVersionState::Kind;
    // clang-format off
    switch (version.kind) {
        // The version text appears twice, first bare and then named as a build; the tooltip help
        // below explains the bare one.
        case Kind::current:
            return "Helper " + version.text + " running (current). The helper (build " + version.text + ") answers and matches this copy of Drivlet, so shares can mount at their default locations under /Volumes.";
        // With 2 expected, protocol 1 reads "An older" and protocol 3 "A different", since a
        // helper may also be newer than this copy.
        case Kind::mismatched:
            // A signed comparison: a negative protocol is older too.
            return std::string(version.protocol < version.expected ? "An older" : "A different") +
                   " helper (" + version.text + ", protocol " + std::to_string(version.protocol) +
                   ") is running; this version of Drivlet expects protocol " + std::to_string(version.expected) +
                   ". Turn the helper off and on again in this settings pane, or restart the computer, to load the matching helper.";
        case Kind::unreachable:
            return "The helper is enabled but did not respond. " + helperUnitStatusHint();
        case Kind::stale:
            // Every connection failed after it was made: no build of the helper answered.
            return "The helper is turned on, but it closed every connection without answering, or what answers on its socket does not run as root. If Drivlet was installed again since it started, quit it and start it again; otherwise turn the helper off and on. " + helperUnitStatusHint();
        case Kind::notListening:
            return "The helper is turned on, but nothing listens on its socket, so it cannot start. Turn the helper off and on again. " + helperUnitStatusHint();
        // Both numbers are fixed in the sentence; unlike for a mismatch, no other field of the
        // state is read.
        case Kind::legacy:
            return std::string("An older helper (1) is running; this version of Drivlet expects protocol ") + "2" +
                   ". Turn the helper off and on again in this settings pane, or restart the computer, to load the new helper.";
        // Named rather than left to a default label, so that a compiler can warn when a new kind
        // is not handled.
        case Kind::notQueried:
        case Kind::notApplicable:
            break;
    }
    // clang-format on
    return std::nullopt;
}

std::optional<std::string> helperVersionDetailHelp(const MountFolderHelperVersionState& version) {
    // The help quotes the word "current", which only that kind's sentence contains.
    if (version.kind != MountFolderHelperVersionState::Kind::current) return std::nullopt;
    return "The number is the build of the mount folder helper that answered. “Current” means "
           "it speaks the protocol this copy of Drivlet expects, so nothing needs to be done.";
}

}  // namespace drivlet
