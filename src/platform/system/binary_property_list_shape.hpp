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
    // Containers on the longest path down from the top object, the top one included (in a
    // strict reading every value is a level, the values without children included).
    std::uint64_t depth = 0;
    // Values once every reference is followed, the top object included, a string or data
    // weighing one more for each byte it holds (in a strict reading every value weighs one).
    std::uint64_t values = 0;
    // A container holds itself, directly or further down.
    bool loops = false;
    // A strict reading met a table, object or reference that does not fit the file.
    bool malformed = false;
};

struct BinaryPropertyListReading {
    std::uint64_t depthLimit = 0;
    std::uint64_t valueLimit = 0;
    // Lenient: any file that starts "bplist" and has a trailer whose object table lies inside it;
    // an object whose bytes or references do not fit counts as one value of its own, which leaves
    // what is malformed to the parser; each container is weighed as soon as a value is added to
    // it. Strict: a file that starts "bplist00"; whatever does not fit (ordered sets followed too)
    // makes the shape malformed; a value is checked against the depth limit when first reached
    // and a container against both limits once it is finished.
    bool strict = false;
};

// The shape of `bytes` when they are a binary property list as `reading` takes one; none
// otherwise. Counting stops at the first fault: a loop, a malformed object, or the depth or the
// values passing their limit, whose figure is then given as that limit plus one.
std::optional<BinaryPropertyListShape> binaryPropertyListShape(std::string_view bytes,
                                                               BinaryPropertyListReading reading);

// The lenient reading with these limits.
std::optional<BinaryPropertyListShape> binaryPropertyListShape(std::string_view bytes,
                                                               std::uint64_t depthLimit,
                                                               std::uint64_t valueLimit);

}  // namespace drivlet::platform
