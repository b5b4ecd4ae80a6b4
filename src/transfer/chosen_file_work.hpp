#pragma once
// The work on a file the user chose (the import's read, the export's write) runs in a child
// process of its own (platform/processes/child_work.hpp): the file may lie on a volume whose
// server stops answering, which would otherwise hold a thread of the application for as long as
// the server keeps silent, and with it the application's end. The caller waits off the main
// thread, until the work is done or its deadline has passed.

#include <chrono>
#include <functional>
#include <string>

namespace drivlet {

// How long the work on a chosen file may take: far longer than reading or writing the few
// megabytes of an export on any volume that answers.
inline constexpr std::chrono::seconds chosenFileDeadline{10};

// The sentence of work that went past its deadline: `subject` ("Its volume") " did not answer
// within 10 seconds."
std::string volumeDidNotAnswerText(const std::string& subject, std::chrono::seconds deadline);

// Runs `work` in a child until `deadline` from now. What `work` throws comes back here as the
// same error: a PosixError with its code, any other error as a PondrixError with its sentence.
// Past the deadline, PondrixError volumeDidNotAnswerText(subject, deadline); the child is killed
// and left to the background reaper. For work without effects (a read): `work` may hand bytes
// back only through memory shared beforehand.
void runChosenFileWork(const std::function<void()>& work, const std::string& subject,
                       std::chrono::seconds deadline = chosenFileDeadline);

// The same for work that takes effect in one last step (a written file moved into place): the
// work calls `mayCommit` right before that step, and takes it only when told so. At the
// deadline, work that has not asked yet is told no, whenever it asks: the caller then throws the
// sentence at once, and the child, not killed, undoes what it did (removes its temporary file)
// and ends as soon as the volume lets it, so that a failure told is a failure, with nothing left
// in the folder once the volume answers. Work that was told yes has its last step under way:
// only its end says whether it took effect, and the caller waits for it.
void runChosenFileCommit(const std::function<void(const std::function<bool()>& mayCommit)>& work,
                         const std::string& subject,
                         std::chrono::seconds deadline = chosenFileDeadline);

}  // namespace drivlet
