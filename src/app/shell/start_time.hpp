#pragma once
// How much of a bound counted from the start's launch is left: the time the program took to
// load its libraries and reach a step is counted against the step's bound, so that the start
// ends within it however busy the machine.

#include <chrono>
#include <optional>

namespace drivlet {

// How long ago this process was launched, as the kernel records its start; none where that
// cannot be read.
std::optional<std::chrono::milliseconds> sinceLaunch();

// What is left of `bound`, counted from the launch (the whole of it where the launch time cannot
// be read), and never less than `least`.
std::chrono::milliseconds leftSinceLaunch(std::chrono::milliseconds bound,
                                          std::chrono::milliseconds least);

}  // namespace drivlet
