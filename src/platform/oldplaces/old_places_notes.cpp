/*
 * Turns each outcome of the move into two texts built from the same arguments: a sentence with
 * full paths, kept in call order until the caller takes the list, and a log line that shows in
 * public just the last component of the old path. A plain move is logged as a notice; a move with
 * a reservation, and whatever was left behind or left out, as an error. Reasons arrive as phrases
 * without a final period, which is added here.
 */
#include "platform/oldplaces/old_places_notes.hpp"

namespace drivlet::platform {
namespace {

// "/a/b/library.json" gives "library.json"; a path without "/" comes back whole.
std::string lastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void OldPlacesNotes::moved(const std::string& from, const std::string& to, std::string_view how,
                           std::string_view but) {
    const std::string tail = but.empty() ? "." : ", but " + std::string(but) + ".";
    sentences_.push_back(std::string(how) + " " + from + " to " + to + tail);
    // `how` becomes part of the format itself, while names, paths and reasons are passed as
    // arguments, so it has to be a plain word such as "Moved".
    const std::string line = std::string(how) + " %{public}s from the old place to %{private}s";
    if (but.empty()) {
        log_.notice(line + ".", {lastComponent(from), to});
    } else {
        log_.error(line + ", but %{public}s.", {lastComponent(from), to, but});
    }
}

void OldPlacesNotes::left(const std::string& from, std::string_view why) {
    sentences_.push_back("Left " + from + " where it is: " + std::string(why) + ".");
    log_.error("Left %{public}s in the old place %{private}s: %{public}s.",
               {lastComponent(from), from, why});
}

void OldPlacesNotes::leftBeside(const std::string& from, std::string_view before,
                                const std::string& to, std::string_view after) {
    // No space is added around `to`: `before` must end, and `after` begin, with the spacing the
    // sentence needs. The reason comes in two halves so that the path between them gets a private
    // field of its own in the log.
    sentences_.push_back("Left " + from + " where it is: " + std::string(before) + to +
                         std::string(after) + ".");
    log_.error("Left %{public}s in the old place %{private}s: %{public}s%{private}s%{public}s.",
               {lastComponent(from), from, before, to, after});
}

void OldPlacesNotes::leftOut(const std::string& from, const std::vector<std::string>& keys,
                             const std::vector<std::string>& repeated, std::size_t unnamed) {
    const auto named = [&](const std::vector<std::string>& names, std::string_view which) {
        if (names.empty()) return;
        std::string list;
        for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
        sentences_.push_back("Left out of " + from + " the settings " + std::string(which) +
                             ": " + list + ".");
        log_.error("Left out of %{public}s the settings %{public}s: %{private}s.",
                   {lastComponent(from), which, list});
    };
    named(keys, "that are not a Boolean, a text or a number");
    named(repeated, "given more than once");
    // These names cannot be printed, so they are only counted: 1 gives "1 setting whose name holds
    // a NUL character", 2 gives "2 settings whose names hold a NUL character".
    if (unnamed > 0) {
        const std::string count =
            std::to_string(unnamed) +
            (unnamed == 1 ? " setting whose name holds" : " settings whose names hold");
        sentences_.push_back("Left out of " + from + " " + count + " a NUL character.");
        log_.error("Left out of %{public}s %{public}s a NUL character.",
                   {lastComponent(from), count});
    }
}

}  // namespace drivlet::platform
