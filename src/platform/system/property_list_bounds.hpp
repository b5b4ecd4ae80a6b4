#pragma once
// How deep a property list's values are nested and how many values it holds once every
// reference is followed, measured from its bytes before libplist is given them. libplist's
// binary reader recurses once per level (a file of 100,000 nested arrays, under 1 MiB,
// overflows an 8 MiB stack) and builds a value anew for every reference to it (a file of a few
// hundred bytes whose arrays each name the one below twice expands to billions of values);
// freeing what it built recurses once per level too. A property list outside the bounds is
// refused before it is parsed.

#include <cstddef>
#include <string_view>

namespace drivlet::platform {

struct PropertyListBounds {
    std::size_t depth = 0;   // the root is level 1, a value in it level 2
    std::size_t values = 0;  // every value and dictionary key, counted once per reference
};

enum class PropertyListFit {
    within,
    tooDeep,
    tooManyValues,
    // A binary property list whose tables do not hold together (a reference out of range, a
    // cycle, a count past the end): libplist would not read it either.
    malformed,
};

// Measures `bytes`: a binary property list ("bplist00") by its object table, anything else as
// the XML libplist reads, by the nesting of its elements (an element left open counts as
// nested).
PropertyListFit measurePropertyList(std::string_view bytes, PropertyListBounds bounds);

}  // namespace drivlet::platform
