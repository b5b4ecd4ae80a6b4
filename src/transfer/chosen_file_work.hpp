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
// Past the deadline, PondrixError volumeDidNotAnswerText(subject, deadline); the child is left to
// the background reaper. `work` may hand bytes back only through memory shared beforehand.
void runChosenFileWork(const std::function<void()>& work, const std::string& subject,
                       std::chrono::seconds deadline = chosenFileDeadline);

}  // namespace drivlet
