#pragma once
// The functions that libDrivletSMBLabel exports beside its replacement of mount(2). The helper
// links the library at load time and reaches the gate only through these. Integers are 32-bit,
// texts NUL-terminated UTF-8.

#include <cstdint>

extern "C" {

int label_gate_platform_supported(void);
int label_gate_configure(const char* target, const char* host, const char* share, const char* user,
                         const char* label, std::int32_t port, std::int32_t fixture,
                         std::int32_t guest);
int label_gate_target_is_safe(const char* path, std::int32_t fixture);
void label_gate_reset_count(void);
std::int32_t label_gate_seen(void);
std::int32_t label_gate_accepted(void);
std::uint32_t label_gate_reason(void);
std::int32_t label_gate_errno(void);
}
