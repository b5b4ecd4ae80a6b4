#pragma once
// What the folder daemon knows of its base folder between requests: how many of its entries
// belong to each account, and the canonical (NFC) form of each entry's name. It is counted in one
// look at the base and then kept, brought up to date by the daemon's own folders as it makes
// them, so that a request reads its account's count, and looks for a canonical twin of a name,
// in constant time however many entries the base holds. A base that is not as the tally last
// left it (another folder at the path, or an entry that someone else made, removed or renamed:
// its modification or change time, link count or size moved) is counted again at the next
// request.
//
// Every entry counts for its owner, a volume mounted on it or not: the look goes through a copy
// of the base's own mount that holds none of the volumes mounted in it, so that it sees the
// folder beneath each volume and never enters a volume, whose file system may not answer. Where
// no such copy can be made (no right to), each entry is opened relative to the base with no mount
// point crossed, and a mount point is passed over.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace drivlet {

class BaseFolderTally {
  public:
    // Makes this the tally of the base open as `base`, whose status is `status`: counted again
    // unless it is the base as the tally last left it. Returns 0, or the errno of the step that
    // failed (the tally is then counted again next time).
    int refresh(int base, const struct stat& status);

    // The entries of the base that belong to `uid`.
    std::size_t heldBy(uid_t uid) const;
    // Whether an entry's name has the canonical form of `name`; a name that is not UTF-8 has none.
    bool holdsCanonicalTwin(std::string_view name) const;

    // Before the daemon changes the base: until `settle`, the next refresh counts again.
    void unsettle() { current_ = false; }
    // A folder the daemon made in the base and handed to `uid`.
    void noteMade(std::string_view name, uid_t uid);
    // After the daemon's own change: the base's status now, which the tally matches again.
    void settle(const struct stat& status);

  private:
    bool matches(const struct stat& status) const;

    bool current_ = false;
    struct stat seen_ {};
    std::unordered_map<uid_t, std::size_t> held_;
    std::unordered_set<std::string> canonicalNames_;
};

}  // namespace drivlet
