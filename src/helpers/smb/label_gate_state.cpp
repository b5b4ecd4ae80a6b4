/*
 * Defines the one gate state of the process; constant initialization makes it readable, and
 * unarmed, before dynamic initializers run.
 */
#include "helpers/smb/label_gate_state.hpp"

namespace drivlet {

constinit LabelGateState processLabelGate{};

}  // namespace drivlet
