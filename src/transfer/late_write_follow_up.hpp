#pragma once
// What is done about a write of a chosen file whose child did not finish: killed at its deadline
// (a volume held it), or killed by someone else. Once that child has ended, a look in a child of
// its own (the volume may hold it too) finds whether the temporary file the write made is still
// in the folder, and removes it: a move into place that was under way is told saved when that
// file is gone (it was moved, whatever stands at the name since) and not saved when it is still
// there. The folder is looked at only on the volume written to: while the volume is away (its
// connection cut, unmounted, another volume at its place) that is told once, and the look waits
// for the same volume to be mounted at its place again, for as long as this process runs.
//
// Everything happens on the children's reaping thread, in its calls: the ends of the children
// and soon(). No thread waits for any of it, and what is told is told from there, once for each
// outcome.

#include <memory>

#include "transfer/chosen_file_write.hpp"

namespace drivlet {

// What one look found, and what it makes known.
struct LookFindings {
    // The errno of the folder's open, or 0.
    int folderError = 0;
    // The folder opened lies on the volume written to.
    bool onTheVolume = false;
    // The temporary file was still there (it is removed now).
    bool temporaryFound = false;
    // The errno of the look at the temporary file's name, when it was not ENOENT.
    int temporaryError = 0;
};

struct LookVerdict {
    LateWrite outcome = LateWrite::volumeAway;
    // For volumeAway: the errno the folder gave, or 0 when it is not on the volume.
    int error = 0;
};

LookVerdict decideLook(const LookFindings& findings);

// Follows up the write of `state`, whose child has ended; `tell`: through `state.told`. Called
// on any thread; the follow-up runs on the reaping thread.
void followUpWrite(std::shared_ptr<WriteState> state, bool tell);

}  // namespace drivlet
