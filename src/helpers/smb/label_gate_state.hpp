#pragma once
// What the label gate knows of the one mount it expects, and its verdict on the last mount call
// it saw. The gate's callers run one after another (arm, mount, read the verdict), so the state
// is deliberately unguarded.

#include <cstdint>

namespace drivlet {

// The gate's verdict on the last gated mount call.
enum class GateVerdict : std::int32_t {
    none = 0,              // no gated decision since the last reset
    refused = 1,           // wrong call, wrong folder, flags, not armed, or the folder is unsafe
    unknownArguments = 2,  // the argument block has another version
    mismatch = 3,          // the block's layout, volume name or source is not the expected one
    mountFailed = 4,       // passed on; the system mount failed
    mounted = 5,           // passed on and mounted with the label
};

struct LabelGateState {
    std::uint8_t accepted = 0;  // 1 once a call was passed on to the system mount
    std::int32_t seen = 0;      // mount calls since the last reset
    std::int32_t reason = 0;    // a GateVerdict
    std::int32_t gate_errno = 0;
    std::uint8_t guest_login = 0;
    char desired_label[256] = {};
    char expected_user[256] = {};
    char expected_share[256] = {};
    char expected_host[256] = {};    // an IPv6 literal without brackets
    char target_path[1024] = {};     // empty: not armed
    std::int32_t expected_port = 0;  // 0: the source names no port
    std::uint8_t fixture_path = 0;   // test fixtures may mount below the temporary folder
};

// The process's one gate, all zero until armed.
extern constinit LabelGateState processLabelGate;

}  // namespace drivlet
