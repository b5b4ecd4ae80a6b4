#pragma once
// The shape of a binary property list, read from its object table alone before anything parses
// it: how deeply its arrays, sets and dictionaries nest, and how many values it stands for once
// every reference is followed. One object may be referred to from many places and a parser copies
// it into each, so a few hundred bytes can stand for more values (or copies of a long string)
// than any memory holds; and
// libplist's binary parser goes one call deeper per level of nesting.

#include <cstdint>
#include <optional>
#include <string_view>

namespace drivlet::platform {

struct BinaryPropertyListShape {
    // Containers on the longest path down from the top object, the top one included.
    std::uint64_t depth = 0;
    // Values once every reference is followed, the top object included, a string or data
    // weighing one more for each byte it holds.
    std::uint64_t values = 0;
    // A container holds itself, directly or further down.
    bool loops = false;
};

// The shape of `bytes` when they are a binary property list ("bplist" and a trailer whose
// object table lies inside them); none otherwise. An object whose bytes or references do not fit
// counts as one value of its own, which leaves what is malformed to the parser. Counting stops
// once the depth passes `depthLimit` or the values pass `valueLimit`: the figure then given is
// that limit plus one.
std::optional<BinaryPropertyListShape> binaryPropertyListShape(std::string_view bytes,
                                                               std::uint64_t depthLimit,
                                                               std::uint64_t valueLimit);

}  // namespace drivlet::platform
