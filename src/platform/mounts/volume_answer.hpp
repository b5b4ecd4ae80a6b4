#pragma once
// The asking side of a question to a mounted volume: what the child process that asks does, in
// the small asking program of the bundle (DrivletVolumeQuestion) or in a copy of a program
// outside a bundle. It depends on nothing but the C library, so that the asking program starts
// at once.

#include <optional>
#include <string_view>

namespace drivlet::platform {

enum class VolumeQuestionKind {
    // The mount point's attributes (statx(2) forced to ask the volume, never its cache).
    attributes,
    // The mount point opened as a folder and read to its end, so that the volume asks its server.
    listing,
};

// The asking program's file name in the bundle's Helpers folder. Its arguments: the kind's word
// and the mount point.
inline constexpr std::string_view volumeQuestionProgramName = "DrivletVolumeQuestion";
// The exit status of a child that could not ask at all.
inline constexpr int volumeNotAsked = 255;

// "attributes" or "listing", and back; absent for any other word.
const char* volumeQuestionWord(VolumeQuestionKind kind);
std::optional<VolumeQuestionKind> volumeQuestionKindNamed(std::string_view word);

// The child's whole life: closes every inherited descriptor, asks, and gives the exit status
// that carries the answer (0 or the error number, below volumeNotAsked). Only calls that are
// safe after fork() in a process with threads.
int answerVolumeQuestion(const char* path, VolumeQuestionKind kind);

}  // namespace drivlet::platform
