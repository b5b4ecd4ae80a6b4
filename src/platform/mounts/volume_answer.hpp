#pragma once
// The asking side of a question to a mounted volume: what the child process that asks does, in
// the small asking program of the bundle (DrivletVolumeQuestion) or in a copy of a program
// outside a bundle. It depends on nothing but the C library, so that the asking program starts
// at once.

#include <cstdint>
#include <optional>
#include <string_view>

namespace drivlet::platform {

enum class VolumeQuestionKind {
    // The mount point's attributes (statx(2) forced to ask the volume, never its cache).
    attributes,
    // The mount point opened as a folder and read to its end, so that the volume asks its server.
    listing,
    // The path's own status, a link not followed (lstat(2), as the kernel may have it cached):
    // its type and permissions and its owner, in the report.
    linkStatus,
    // Whether the folder at the path (opened without following a link) holds any entry but "."
    // and "..", read only up to the first: in the report.
    entries,
};

// What a child tells besides its answer, for the kinds that need more than an error number:
// written whole to its standard output just before it exits (far less than a pipe holds, so the
// write never waits for a reader).
struct VolumeQuestionReport {
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::uint32_t hasEntries = 0;
};

// Whether the kind's child writes a report.
inline bool reportsBack(VolumeQuestionKind kind) {
    return kind == VolumeQuestionKind::linkStatus || kind == VolumeQuestionKind::entries;
}

// The asking program's file name in the bundle's Helpers folder. Its arguments: the kind's word
// and the mount point.
inline constexpr std::string_view volumeQuestionProgramName = "DrivletVolumeQuestion";
// The exit status of a child that could not ask at all.
inline constexpr int volumeNotAsked = 255;

// "attributes", "listing", "link-status" or "entries", and back; absent for any other word.
const char* volumeQuestionWord(VolumeQuestionKind kind);
std::optional<VolumeQuestionKind> volumeQuestionKindNamed(std::string_view word);

// The child's whole life: closes every inherited descriptor (all but its standard output, which
// carries the report, for a kind that reports back), asks, and gives the exit status that carries
// the answer (0 or the error number, below volumeNotAsked). Only calls that are safe after fork()
// in a process with threads.
int answerVolumeQuestion(const char* path, VolumeQuestionKind kind);

}  // namespace drivlet::platform
