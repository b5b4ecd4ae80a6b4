/*
 * Turns result codes and stages into the words of the report, and decides how a mount attempt
 * ended. concludeMount() weighs the gate's reason first, a failed step second and the gate's
 * counts last; success needs all three to agree.
 */
#include "helpers/smb/helper_outcome.hpp"

namespace drivlet {

std::string_view helperCodeWord(HelperCode code) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when one is added.
    switch (code) {
        case HelperCode::ok:
            return "ok";
        case HelperCode::invalidRequest:
            return "invalidRequest";
        case HelperCode::unsupported:
            return "unsupported";
        case HelperCode::invalidDestination:
            return "invalidDestination";
        case HelperCode::sourceMismatch:
            return "sourceMismatch";
        case HelperCode::mountFailed:
            return "mountFailed";
        case HelperCode::internalError:
            return "internalError";
    }
    // Reached only by a value outside the enumeration.
    return "internalError";
}

std::string_view helperStageWord(HelperStage stage) {
    switch (stage) {
        case HelperStage::request:
            return "request";
        case HelperStage::platform:
            return "platform";
        case HelperStage::preflight:
            return "preflight";
        case HelperStage::configure:
            return "configure";
        case HelperStage::probe:
            return "probe";
        case HelperStage::stdio:
            return "stdio";
        case HelperStage::url:
            return "url";
        case HelperStage::openServer:
            return "openServer";
        case HelperStage::mountShare:
            return "mountShare";
        case HelperStage::gate:
            return "gate";
        case HelperStage::complete:
            return "complete";
    }
    return "request";
}

HelperConclusion concludeMount(std::uint32_t gateReason, std::int32_t gateSeen,
                               std::int32_t gateAccepted, bool failedStep, HelperStage stage) {
    // A reason other than 0 and 5 moves the stage to gate, even one the switch has no case for:
    // reason 4 ends as mountFailed at gate.
    if (gateReason != 0 && gateReason != 5) stage = HelperStage::gate;
    // Decided before failedStep is looked at, so reason 3 together with a failed step reports
    // sourceMismatch, not mountFailed.
    switch (gateReason) {
        case 2:
            return {HelperCode::unsupported, stage, 1};
        case 3:
            return {HelperCode::sourceMismatch, stage, 1};
        case 1:
            return {HelperCode::invalidDestination, stage, 1};
        default:
            break;
    }
    if (failedStep) return {HelperCode::mountFailed, stage, 1};
    // The counts must be exactly 1. With seen 2, accepted 1 and reason 5 the result is mountFailed
    // at the stage passed in.
    if (gateSeen == 1 && gateAccepted == 1 && gateReason == 5) {
        return {HelperCode::ok, HelperStage::complete, 0};
    }
    return {HelperCode::mountFailed, stage, 1};
}

}  // namespace drivlet
