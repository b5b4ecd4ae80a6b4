#pragma once
// A sanitizer that matches its suppressions by function or file symbolizes the stack of every
// report it suppresses, and clang's runtime does that in a symbolizer process of its own whose
// two pipes then stay open in the test program. Started at once, before any test counts its
// descriptors, those pipes are part of every count rather than a leak in the middle of one.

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
