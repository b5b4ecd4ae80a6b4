#pragma once
// Where the control socket lives and whether it can serve there: the one rule that the app's
// start, the control server and drivlet-cli all ask. The folder must be a folder (not a link) of
// the user's own, the socket's path short enough for an address, and at the socket's path
// either nothing, or a socket that nothing answers on any more (left by a copy that ended).
// Every refusal is one sentence that names the path and what is wrong with it.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace drivlet {

// The control folder and the socket in it.
struct ControlPlace {
    std::string folder;
    std::string socket;

    // The control socket in `folder` (ControlPaths::socketURL).
    static ControlPlace in(const std::string& folder);
    // The socket at `socket` and the folder that holds it.
    static ControlPlace at(const std::string& socket);

    friend bool operator==(const ControlPlace&, const ControlPlace&) = default;
};

// The folder that holds `path`: "/" for a path right below the root, "." for a bare name.
std::string folderOf(const std::string& path);

// What the rule found at a control place.
enum class ControlPlaceFinding {
    free,             // a folder of the user's own and nothing at the socket's path
    stale,            // a socket that nothing answers on (or another user's that refused at
                      // two looks a while apart): a new server replaces it
    missingFolder,    // no folder yet, nor (when only it may be made) the folder above
    served,           // a program of the user listens there, or its queue is full
    pathTooLong,      // the socket's path does not fit an address
    linkedFolder,     // a symbolic link in the folder's place
    notAFolder,       // another kind of file in the folder's place
    foreignFolder,    // the folder belongs to another user
    notASocket,       // another kind of file at the socket's path
    foreignListener,  // a program of another user listens there
    failed,           // the folder or socket could not be examined or made
};

struct ControlPlaceVerdict {
    ControlPlaceFinding finding = ControlPlaceFinding::free;
    // Why no server can start there (names the path); empty when one can.
    std::string sentence;

    // Whether a new server can listen there (after clearing a stale socket).
    bool canServe() const;
};

// The longest socket path, in bytes, that an address holds with its terminating zero.
inline constexpr std::size_t kLongestControlSocketPath = 103;

// How long apart the two looks at another user's listener that refuses a connection are. A full
// queue is a moment: a live listener takes what waits as soon as it runs again, so only one that
// still refuses after this is taken for one that serves nobody.
inline constexpr std::chrono::milliseconds kSecondLookAfter{1000};

// Waits the given time before the second look; false when the wait was cut short (its caller is
// stopping), and the listener is then left as it was found.
using SecondLookWait = std::function<bool(std::chrono::milliseconds)>;

// Sleeps the whole time.
bool sleepBeforeSecondLook(std::chrono::milliseconds wait);

// What lies at `place` for user `uid`; changes nothing. Another user's listener that refuses is
// looked at again after `wait`.
ControlPlaceVerdict examineControlPlace(const ControlPlace& place, uid_t uid,
                                        const SecondLookWait& wait = sleepBeforeSecondLook);

// Which folders prepareControlPlace may make when the control folder is missing.
enum class MakeFolders {
    withParents,  // a first start: the folders above it too
    itselfOnly,   // the folder came back: only when the folder above it is there again
};

// Readies `place` for a server: makes a missing control folder (mode 0700), narrows an existing
// one to 0700 and removes a stale socket. The verdict after that: free when a server can bind;
// missingFolder when it may make only the folder itself and the folder above is not there.
ControlPlaceVerdict prepareControlPlace(const ControlPlace& place, uid_t uid,
                                        MakeFolders make = MakeFolders::withParents,
                                        const SecondLookWait& wait = sleepBeforeSecondLook);

// The sentence for a folder (or the folder a link leads to) that belongs to another user than
// `uid`, naming its owner: "The data folder … belongs to user 1001 (bob), …". None when it is
// `uid`'s or cannot be examined. `what` names the folder ("data folder").
std::optional<std::string> foreignFolderProblem(const std::string& what, const std::string& folder,
                                                uid_t uid);

}  // namespace drivlet
