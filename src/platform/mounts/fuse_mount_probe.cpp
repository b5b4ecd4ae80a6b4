#include "platform/mounts/fuse_mount_probe.hpp"

#include <cerrno>
#include <chrono>

#include "platform/mounts/volume_question.hpp"

namespace drivlet::platform {

namespace {

// Asks the volume by a child process of its own: ETIMEDOUT when it has not answered by the
// deadline (the child is then killed, and nothing of this process stays in the volume), EAGAIN
// when no child could ask.
int askWithin(const std::string& path, VolumeQuestionKind kind, double timeoutSeconds) {
    const auto question = VolumeQuestion::ask(path, kind);
    if (!question) return EAGAIN;
    const auto deadline =
        VolumeQuestion::Clock::now() + std::chrono::duration_cast<VolumeQuestion::Clock::duration>(
                                           std::chrono::duration<double>(timeoutSeconds));
    return question->answerBy(deadline).value_or(ETIMEDOUT);
}

}  // namespace

int attributesWithin(const std::string& path, double timeoutSeconds) {
    return askWithin(path, VolumeQuestionKind::attributes, timeoutSeconds);
}

FuseMountState probeFuseMount(const std::string& path, double timeoutSeconds) {
    const int error = attributesWithin(path, timeoutSeconds);
    if (error == ENOTCONN) return FuseMountState::dead;
    if (error == ETIMEDOUT) return FuseMountState::noAnswer;
    return FuseMountState::answers;
}

int readFolderWithin(const std::string& path, double timeoutSeconds) {
    return askWithin(path, VolumeQuestionKind::listing, timeoutSeconds);
}

bool isUserSpaceType(const std::string& kernelType) {
    return kernelType == "fuse" || kernelType.starts_with("fuse.");
}

}  // namespace drivlet::platform
