#pragma once
// The decisions of the label gate: arming it with the one expected SMB mount, and judging a
// mount call against it. An accepted call gets the requested volume name written into its
// argument block and goes on to the system's mount; everything else is refused with a verdict.

#include <cstdint>
#include <string_view>

#include "helpers/smb/label_gate_state.hpp"
#include "helpers/smb/mount_target_safety.hpp"

namespace drivlet {

// The system's mount call, with the arguments of mount(2).
using SystemMount = int (*)(const char* source, const char* target, const char* type,
                            unsigned long flags, const void* data);

// Arms the gate for one mount; 1 when armed, 0 when refused (the gate then never passes a call).
int label_gate_configure(LabelGateState& state, const char* target, const char* host,
                         const char* share, const char* user, const char* label, std::int32_t port,
                         std::int32_t fixture, std::int32_t guest);

// Clears the count and the verdict and keeps the armed expectation.
void label_gate_reset_count(LabelGateState& state);

// Judges one mount call. Returns the system mount's result for a call passed on, else -1 with
// errno set to the verdict's error. `systemMount` may be null when the system call could not be
// found; an accepted call then fails with ENOSYS.
int guarded_mount(LabelGateState& state, const char* source, const char* target, const char* type,
                  unsigned long flags, const void* data, SystemMount systemMount,
                  const MountTargetProbes& probes = MountTargetProbes::live());

// Whether the source field of an argument block names the expected server, account, share and
// port, and carries no password (an empty one only for a guest login).
bool label_gate_source_matches(const LabelGateState& state, std::string_view source);

}  // namespace drivlet
