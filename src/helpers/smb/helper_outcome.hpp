#pragma once
// The words the helper reports: a result code and the last stage it reached, and the exit status
// that goes with them.

#include <cstdint>
#include <string_view>

namespace drivlet {

enum class HelperCode {
    ok,
    invalidRequest,
    unsupported,
    invalidDestination,
    sourceMismatch,
    mountFailed,
    internalError,
};

// In run order.
enum class HelperStage {
    request,
    platform,
    preflight,
    configure,
    probe,
    stdio,
    url,
    openServer,
    mountShare,
    gate,
    complete,
};

std::string_view helperCodeWord(HelperCode code);
std::string_view helperStageWord(HelperStage stage);

struct HelperOutcome {
    HelperCode code = HelperCode::invalidRequest;
    HelperStage stage = HelperStage::request;
    std::uint32_t nativeStatus = 0;
    std::int32_t nativeErrno = 0;
    int exitStatus = 1;
};

// The end of a mount attempt: the gate's verdict first, then a failed step of the SMB client,
// then the gate's account of a passed mount. `stage` is the stage reached so far.
struct HelperConclusion {
    HelperCode code;
    HelperStage stage;
    int exitStatus;
};
HelperConclusion concludeMount(std::uint32_t gateReason, std::int32_t gateSeen,
                               std::int32_t gateAccepted, bool failedStep, HelperStage stage);

}  // namespace drivlet
