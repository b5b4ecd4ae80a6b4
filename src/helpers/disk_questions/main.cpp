// DrivletDiskQuestions: asks the disk one question for the application, which starts it without
// copying itself. Arguments: the question's kind ("attributes", "listing" or "walk"), the mount
// point of the volume the path lies on, and the path. Its exit status is the answer: 0, or the
// error number the volume gave; 255 when it was started wrongly (volumeNotAsked). A walk's
// report goes to its standard output; its steps, as it takes them, to the memory file it may be
// given as its standard input.

#include "platform/mounts/disk_answer.hpp"

int main(int argc, char** argv) {
    using drivlet::platform::diskQuestionKindNamed;
    if (argc != 4) return drivlet::platform::volumeNotAsked;
    const auto kind = diskQuestionKindNamed(argv[1]);
    if (!kind) return drivlet::platform::volumeNotAsked;
    return drivlet::platform::answerDiskQuestion(*kind, argv[2], argv[3],
                                                 drivlet::platform::progressOfStandardInput());
}
