#pragma once
// The asking side of a question to the disk: what the child process that asks does, in the small
// asking program of the bundle (DrivletDiskQuestions) or in a copy of a program outside a
// bundle. It depends on nothing but the C library, so that the asking program starts at once.
//
// Every question is about a path on one volume: the mount the path lies on, by its mount point.
// The child never follows a link and takes no "." or "..", so that the only volumes it touches
// are the ones the path names, and it works from "/" (it holds no other folder). Where it can,
// it asks a volume other than the root through a private clone of that one mount, without the
// mounts inside it: a child that its volume's server keeps waiting (a kill cannot end that wait)
// then holds that clone alone. The volume itself can be unmounted meanwhile as if the child were
// not there, and no other folder, mount or volume is held by it. The child reads every folder in
// the system's own user namespace, so that owners and modes read as the system has them for
// every account (an account other than root has the clone made by a short-lived child of its own
// in a user namespace).
//
// As it goes, the child says where it is: before each call that may ask a volume, it publishes the
// step it takes and when it began it (DiskProgress), in memory it shares with whoever asks it. A
// child that waits is then known to wait in the one volume that step lies in, and for how long
// that one request has waited; reading it never waits, and the child never waits to tell it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace drivlet::platform {

enum class DiskQuestionKind {
    // The path's attributes, forced to ask the volume (statx(2) that never takes the cache).
    attributes,
    // The path opened as a folder and read to its end, so that the volume asks its server.
    listing,
    // The path walked from "/" one folder at a time without following a link: each folder's
    // own status (lstat), up to the first that fails or is no folder; then, when the path is a
    // folder, whether it holds any entry but "." and "..". All in the report.
    walk,
};

// The most folders a walk reports: one for each component of the path.
inline constexpr std::uint32_t maximumWalkSteps = 200;

// What a walk found, written whole to the child's standard output just before it exits (less
// than a pipe takes in one write, so it never waits for a reader).
struct DiskWalkReport {
    struct Step {
        std::int32_t error = 0;  // 0, or the error number of its lstat
        std::uint32_t mode = 0;
        std::uint32_t owner = 0;
    };
    // The steps that follow, one per component from the first: the last is the one that failed
    // or is no folder when the walk stopped early.
    std::uint32_t steps = 0;
    // For a path whose every step is a folder: 0 or the error of reading its entries; -1 when
    // the walk stopped before.
    std::int32_t entriesError = -1;
    std::uint32_t hasEntries = 0;
    Step step[maximumWalkSteps];
};

// Where the child is: one word that a single store publishes whole. The low 16 bits are the step:
// 0 for a call in "/", j for a call in the folder of the path's first j components (the call that
// looks up component j + 1 there, or reads the folder itself). Above them, the microseconds of
// CLOCK_MONOTONIC when the call began, modulo 2^48. 0 until the child's first step.
using DiskProgress = std::uint64_t;

// The word for `step` begun at `microseconds` (CLOCK_MONOTONIC).
inline constexpr DiskProgress progressWord(std::uint32_t step, std::uint64_t microseconds) {
    return (microseconds << 16) | (step & 0xffffU);
}
inline constexpr std::uint32_t progressStep(DiskProgress word) {
    return static_cast<std::uint32_t>(word & 0xffffU);
}
// How long ago the step began, for a reader whose CLOCK_MONOTONIC reads `nowMicroseconds`.
inline constexpr std::uint64_t progressAge(DiskProgress word, std::uint64_t nowMicroseconds) {
    return (nowMicroseconds - (word >> 16)) & ((std::uint64_t{1} << 48) - 1);
}

// The bytes of a report that holds `steps` steps.
inline constexpr std::size_t walkReportSize(std::uint32_t steps) {
    return offsetof(DiskWalkReport, step) + steps * sizeof(DiskWalkReport::Step);
}

// The asking program's file name in the bundle's Helpers folder. Its arguments: the kind's word,
// the mount point of the volume the path lies on, and the path. A memory file (no name on any
// disk) of at least sizeof(DiskProgress) bytes, open for reading and writing as its standard
// input, is where it publishes its progress (progressOfStandardInput).
inline constexpr std::string_view diskQuestionsProgramName = "DrivletDiskQuestions";
// The name the child runs under (its command name, as the kernel keeps it), whichever program it
// is: a child that waits in a volume is known by it.
inline constexpr char askingProcessName[] = "disk-question";
// The exit status of a child that could not ask at all.
inline constexpr int volumeNotAsked = 255;

// "attributes", "listing" or "walk", and back; absent for any other word.
const char* diskQuestionWord(DiskQuestionKind kind);
std::optional<DiskQuestionKind> diskQuestionKindNamed(std::string_view word);

// The asking program's progress word: its standard input mapped, when that is a memory file open
// for reading and writing; null otherwise (nobody reads its progress).
DiskProgress* progressOfStandardInput();

// The child's whole life: closes every inherited descriptor (all but its standard output, which
// carries a walk's report), asks, and gives the exit status that carries the answer (0 or the
// error number, below volumeNotAsked). `mountPoint`: the mount point of the volume the path lies
// on ("/" or a folder the path starts with). `progress`: the shared word it publishes its steps
// in, or null. Only calls that are safe after fork() in a process with threads.
int answerDiskQuestion(DiskQuestionKind kind, const char* mountPoint, const char* path,
                       DiskProgress* progress);

}  // namespace drivlet::platform
