// DrivletVolumeQuestion: asks one mounted volume one question for the application, which starts
// it without copying itself. Arguments: the question's kind ("attributes" or "listing") and the
// mount point. Its exit status is the answer: 0, or the error number the volume gave; 255 when
// it was started wrongly (volumeNotAsked).

#include "platform/mounts/volume_answer.hpp"

int main(int argc, char** argv) {
    using drivlet::platform::volumeQuestionKindNamed;
    if (argc != 3) return drivlet::platform::volumeNotAsked;
    const auto kind = volumeQuestionKindNamed(argv[1]);
    if (!kind) return drivlet::platform::volumeNotAsked;
    return drivlet::platform::answerVolumeQuestion(argv[2], *kind);
}
