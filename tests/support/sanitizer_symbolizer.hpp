#pragma once
// A sanitizer that matches its suppressions by function or file symbolizes the stack of every
// report it suppresses, and clang's runtime does that in a symbolizer process of its own whose
// two pipes then stay open in the test program. A test that counts its descriptors, or runs a
// process out of them, starts the symbolizer first: its pipes are then part of every count
// rather than a leak in the middle of one, and a report suppressed while no descriptor is free
// finds the symbolizer already running. Every other test goes without it, since starting it
// (the symbolizer reads the test program's line tables) costs more than most tests take.

#include "sanitizer_build.hpp"

#if DRIVLET_SANITIZER_BUILD
#include <sanitizer/common_interface_defs.h>
#endif

namespace drivlet::testing {

inline void startSanitizerSymbolizer() {
#if DRIVLET_SANITIZER_BUILD
    char where[256];
    __sanitizer_symbolize_pc(__builtin_return_address(0), "%p %F %L", where, sizeof where);
#endif
}

}  // namespace drivlet::testing
