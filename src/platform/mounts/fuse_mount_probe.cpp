#include "platform/mounts/fuse_mount_probe.hpp"

#include <cerrno>
#include <chrono>

#include "platform/mounts/volume_question.hpp"

namespace drivlet::platform {

namespace {

// How long a question let go at its deadline may take to end once killed.
constexpr auto withdrawGrace = std::chrono::seconds(1);

// Asks the volume by a child process of its own: ETIMEDOUT when it has not answered by the
// deadline (the child is then killed and reaped, so that nothing of this process stays in the
// volume), absent when no child could ask.
std::optional<int> askWithin(const std::string& path, VolumeQuestionKind kind,
                             double timeoutSeconds) {
    const auto question = VolumeQuestion::ask(path, kind);
    if (!question) return std::nullopt;
    const auto deadline =
        VolumeQuestion::Clock::now() + std::chrono::duration_cast<VolumeQuestion::Clock::duration>(
                                           std::chrono::duration<double>(timeoutSeconds));
    if (const auto answer = question->answerBy(deadline)) return answer;
    if (question->ended()) return std::nullopt;
    question->withdraw(VolumeQuestion::Clock::now() + withdrawGrace);
    return ETIMEDOUT;
}

}  // namespace

bool isDeadServerAnswer(int error) {
    return error == ENOTCONN || error == ECONNABORTED;
}

std::optional<int> attributesWithin(const std::string& path, double timeoutSeconds) {
    return askWithin(path, VolumeQuestionKind::attributes, timeoutSeconds);
}

FuseMountState probeFuseMount(const std::string& path, double timeoutSeconds) {
    const std::optional<int> error = attributesWithin(path, timeoutSeconds);
    if (!error || *error == ETIMEDOUT) return FuseMountState::noAnswer;
    if (isDeadServerAnswer(*error)) return FuseMountState::dead;
    return FuseMountState::answers;
}

std::optional<int> readFolderWithin(const std::string& path, double timeoutSeconds) {
    return askWithin(path, VolumeQuestionKind::listing, timeoutSeconds);
}

bool isUserSpaceType(const std::string& kernelType) {
    return kernelType == "fuse" || kernelType.starts_with("fuse.");
}

}  // namespace drivlet::platform
