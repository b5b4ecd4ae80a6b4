#pragma once
// The volumes a chooser keeps out of its own view. A chooser lists folders and looks at what is
// typed into it through the toolkit's dialog, whose looks run on its own threads, the main thread
// among them: a look into a volume whose server does not answer would hold that thread for as
// long as the server is silent, and keep the chooser's process from ending. So the chooser works
// in a mount namespace of its own (a copy of the system's, which nothing of the system's depends
// on), in which every volume that may wait for a server starts out of view: the folder it is
// mounted on shows instead, and reads at once (a mask, private_view.hpp). The chooser asks the
// application, whose disk questions are counted per volume and answered at once for a volume known
// not to answer, whether each such volume answers, and lets it back in only once it and every such
// volume inside it have answered. A volume that does not answer stays out: its folder reads as
// the empty folder beneath it, a path typed through it leads nowhere, and the folder that holds it
// lists everything else at once. A volume that cannot be covered (an ordinary account's cover
// waits behind a request already waiting in the volume's top folder, and is given up on) does not
// answer either: no look of the chooser's goes into it, and it is not asked about.
//
// Only the outermost of such volumes are covered (a mask hides every volume inside it), and none
// that the chooser runs on itself: the root, the kernel's own file systems, and the folders its
// program and the toolkit's plug-ins are loaded from (`keep`).

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/mounts/mountinfo_reader.hpp"

namespace drivlet::chooser {

struct MaskedVolume {
    // Where the mask lies: the volume's mount point.
    std::string mountPoint;
    // The mount points of the volumes inside it that may wait for a server: each must answer
    // too before the mask comes off.
    std::vector<std::string> inside;

    friend bool operator==(const MaskedVolume&, const MaskedVolume&) = default;
};

// The volumes to cover, as the rows of one read of the mount table list them (a mount listed
// later at a folder hides the earlier ones there).
std::vector<MaskedVolume> volumesToMask(const std::vector<platform::MountedFileSystem>& rows,
                                        const std::vector<std::string>& keep);

// Whether `path` is `folder` or lies inside it, component by component.
bool liesIn(const std::string& folder, const std::string& path);

// The masks while the chooser runs, and what the application said of each volume.
class VolumeGate {
  public:
    enum class State {
        clear,    // no mask on the way: the path may be looked at
        pending,  // a mask on the way still waits for the application's word
        silent,   // a mask on the way stays: a volume under it does not answer
    };

    explicit VolumeGate(std::vector<MaskedVolume> masks = {});

    // The mount points to ask the application about: each mask's, then those inside it.
    std::vector<std::string> questions() const;
    // The application's word on one of them; the mask to take off now, if any.
    std::optional<std::string> answer(const std::string& mountPoint, bool answers);
    // The application will say nothing more (its end of the conversation closed): what still
    // waits does not answer.
    void noMoreAnswers();
    // The mask at `mountPoint` could not be made: a request already waits in the volume's top
    // folder. The volume does not answer, and no path through it is looked at.
    void couldNotCover(const std::string& mountPoint);

    State stateOf(const std::string& path) const;
    // The masks that stay (a volume under them does not answer), by their mount points.
    std::set<std::string> silentMasks() const;

  private:
    struct Mask {
        MaskedVolume volume;
        std::set<std::string> answered;
        bool silent = false;
        bool off = false;
    };
    std::vector<Mask> masks_;
};

}  // namespace drivlet::chooser
