#pragma once
// Small helpers for the value types of the library: canonical equality of optional texts and
// hash combining that agrees with it.

#include <cstddef>
#include <optional>
#include <string>

#include "base/text.hpp"

namespace drivlet {

// Absent equals only absent; present texts compare under canonical equivalence.
inline bool canonicallyEqualOptional(const std::optional<std::string>& a,
                                     const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || text::canonicallyEqual(*a, *b);
}

inline std::size_t canonicalHashOptional(const std::optional<std::string>& value) {
    return value ? text::canonicalHash(*value) * 31 + 1 : 0;
}

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
}

}  // namespace drivlet
