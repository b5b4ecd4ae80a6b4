#include "platform/system/binary_property_list_shape.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace drivlet::platform {
namespace {

constexpr std::size_t kTrailerSize = 32;
constexpr std::string_view kStrictMagic = "bplist00";

std::uint64_t bigEndianAt(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

struct ObjectTable {
    std::string_view bytes;  // the whole file
    std::size_t end = 0;     // where the objects end: the offset table when strict, else the trailer
    bool strict = false;
    std::size_t offsetWidth = 0;
    std::size_t referenceWidth = 0;
    std::uint64_t count = 0;
    std::size_t offsetsStart = 0;

    std::uint64_t offsetOf(std::uint64_t object) const {
        return bigEndianAt(bytes, offsetsStart + object * offsetWidth, offsetWidth);
    }
};

// The count an object's marker gives (a container's entries, a string's characters, data's bytes)
// and where what it counts starts; none when it does not fit.
struct Counted {
    std::uint64_t count = 0;
    std::size_t start = 0;
};

std::optional<Counted> countedAt(const ObjectTable& table, std::size_t at) {
    const std::string_view bytes = table.bytes;
    std::uint64_t count = static_cast<unsigned char>(bytes[at]) & 0xF;
    std::size_t start = at + 1;
    if (count == 0xF) {
        // The count follows as an integer object of 1, 2, 4 or 8 bytes.
        if (start >= table.end) return std::nullopt;
        const unsigned countMarker = static_cast<unsigned char>(bytes[start]);
        if (countMarker >> 4 != 0x1 || (countMarker & 0xF) > 3) return std::nullopt;
        const std::size_t width = std::size_t{1} << (countMarker & 0xF);
        if (table.end - start - 1 < width) return std::nullopt;
        count = bigEndianAt(bytes, start + 1, width);
        start += 1 + width;
    }
    return Counted{count, start};
}

// Where a container's references start and how many there are (a dictionary's keys and values
// both count).
struct References {
    std::size_t start = 0;
    std::uint64_t count = 0;
};

std::uint64_t referenceAt(const ObjectTable& table, const References& references,
                          std::uint64_t index) {
    return bigEndianAt(table.bytes, references.start + index * table.referenceWidth,
                       table.referenceWidth);
}

// One object as the walk sees it: whether its bytes and references fit, and its references
// when it is a container.
struct Object {
    bool fits = true;
    std::optional<References> references;
};

Object objectAt(const ObjectTable& table, std::uint64_t object) {
    const std::uint64_t at = table.offsetOf(object);
    if (at >= table.end || (table.strict && at < kStrictMagic.size())) return {false, {}};
    const unsigned kind = static_cast<unsigned char>(table.bytes[at]) >> 4;
    const bool array = kind == 0xA || kind == 0xC || (table.strict && kind == 0xB);
    if (!array && kind != 0xD) return {};
    const std::optional<Counted> counted = countedAt(table, at);
    if (!counted) return {false, {}};
    const std::uint64_t perEntry = array ? 1 : 2;
    if (counted->count > (table.end - counted->start) / table.referenceWidth / perEntry)
        return {false, {}};
    const References references{counted->start, counted->count * perEntry};
    if (table.strict)
        for (std::uint64_t i = 0; i < references.count; ++i)
            if (referenceAt(table, references, i) >= table.count) return {false, {}};
    return {true, references};
}

// What a value without references weighs: one, and when lenient each byte a string or data
// holds (at most the bytes there are).
std::uint64_t leafWeight(const ObjectTable& table, std::uint64_t object) {
    if (table.strict || object >= table.count) return 1;
    const std::uint64_t at = table.offsetOf(object);
    if (at >= table.end) return 1;
    const unsigned kind = static_cast<unsigned char>(table.bytes[at]) >> 4;
    if (kind < 0x4 || kind > 0x7) return 1;
    const std::optional<Counted> counted = countedAt(table, at);
    if (!counted) return 1;
    return 1 + std::min<std::uint64_t>(counted->count, table.end) * (kind == 0x6 ? 2 : 1);
}

}  // namespace

std::optional<BinaryPropertyListShape> binaryPropertyListShape(std::string_view bytes,
                                                               BinaryPropertyListReading reading) {
    const bool strict = reading.strict;
    const std::uint64_t depthLimit = reading.depthLimit;
    const std::uint64_t valueLimit = reading.valueLimit;
    BinaryPropertyListShape shape;
    const auto malformed = [&]() -> std::optional<BinaryPropertyListShape> {
        if (!strict) return std::nullopt;
        shape.malformed = true;
        return shape;
    };
    if (strict ? !bytes.starts_with(kStrictMagic) : !bytes.starts_with("bplist"))
        return std::nullopt;
    if (bytes.size() < 8 + kTrailerSize) return malformed();
    const std::size_t trailerStart = bytes.size() - kTrailerSize;
    const std::string_view trailer = bytes.substr(trailerStart);
    ObjectTable table;
    table.bytes = bytes;
    table.strict = strict;
    table.offsetWidth = static_cast<unsigned char>(trailer[6]);
    table.referenceWidth = static_cast<unsigned char>(trailer[7]);
    table.count = bigEndianAt(trailer, 8, 8);
    const std::uint64_t top = bigEndianAt(trailer, 16, 8);
    const std::uint64_t offsetsStart = bigEndianAt(trailer, 24, 8);
    if (table.offsetWidth < 1 || table.offsetWidth > 8 || table.referenceWidth < 1 ||
        table.referenceWidth > 8 || offsetsStart >= trailerStart || top >= table.count ||
        table.count > (trailerStart - offsetsStart) / table.offsetWidth ||
        (strict && offsetsStart < kStrictMagic.size()))
        return malformed();
    table.offsetsStart = offsetsStart;
    table.end = strict ? table.offsetsStart : trailerStart;

    // In a strict reading a value without children is a level of its own.
    const std::uint64_t leafDepth = strict ? 1 : 0;
    const Object topObject = objectAt(table, top);
    if (strict && !topObject.fits) return malformed();
    if (!topObject.references) {
        shape.depth = leafDepth;
        shape.values = leafWeight(table, top);
        return shape;
    }
    // Depth first without recursion, each container's depth and values kept once known, as a
    // container met again (a reference shared) adds them again without being walked again.
    enum : std::uint8_t { kUnseen, kOpen, kDone };
    std::vector<std::uint8_t> state(table.count, kUnseen);
    std::vector<std::uint64_t> depthOf(table.count, 0);
    std::vector<std::uint64_t> valuesOf(table.count, 0);
    struct Frame {
        std::uint64_t object;
        References references;
        std::uint64_t next = 0;
        std::uint64_t deepest = 0;  // of the values below
        std::uint64_t values = 1;   // the container itself and what is below so far
    };
    std::vector<Frame> path{{top, *topObject.references}};
    state[top] = kOpen;
    const auto tooDeep = [&] {
        shape.depth = depthLimit + 1;
        return shape;
    };
    const auto tooMany = [&] {
        shape.values = valueLimit + 1;
        return shape;
    };
    if (strict && path.size() > depthLimit) return tooDeep();
    // Adds a child's depth and values to the container at the end of the path; when lenient,
    // false once either passes its limit (a strict reading weighs a container once finished).
    const auto add = [&](std::uint64_t depth, std::uint64_t values) {
        Frame& frame = path.back();
        frame.deepest = std::max(frame.deepest, depth);
        frame.values = std::min(frame.values + values, valueLimit + 1);
        return strict || (path.size() + frame.deepest <= depthLimit && frame.values <= valueLimit);
    };
    while (true) {
        Frame& frame = path.back();
        if (frame.next < frame.references.count) {
            const std::uint64_t child = referenceAt(table, frame.references, frame.next);
            ++frame.next;
            std::uint64_t depth = leafDepth;
            std::uint64_t values = leafWeight(table, child);
            if (child < table.count) {
                if (state[child] == kOpen) {
                    shape.loops = true;
                    return shape;
                }
                if (state[child] == kDone) {
                    depth = depthOf[child];
                    values = valuesOf[child];
                } else {
                    const Object object = objectAt(table, child);
                    if (strict && !object.fits) return malformed();
                    // Strict: every value is checked as it is first reached.
                    if ((strict || object.references) && path.size() >= depthLimit)
                        return tooDeep();
                    if (object.references) {
                        state[child] = kOpen;
                        path.push_back({child, *object.references});
                        continue;
                    }
                    if (strict) {
                        state[child] = kDone;
                        depthOf[child] = depth;
                        valuesOf[child] = values;
                    }
                }
            }
            if (!add(depth, values)) return frame.values > valueLimit ? tooMany() : tooDeep();
            continue;
        }
        const std::uint64_t object = frame.object;
        const std::uint64_t depth = frame.deepest + 1;
        const std::uint64_t values = frame.values;
        state[object] = kDone;
        depthOf[object] = depth;
        valuesOf[object] = values;
        path.pop_back();
        if (strict) {
            if (depth > depthLimit) return tooDeep();
            if (values > valueLimit) return tooMany();
        }
        if (path.empty()) {
            shape.depth = depth;
            shape.values = values;
            return shape;
        }
        if (!add(depth, values)) return path.back().values > valueLimit ? tooMany() : tooDeep();
    }
}

std::optional<BinaryPropertyListShape> binaryPropertyListShape(std::string_view bytes,
                                                               std::uint64_t depthLimit,
                                                               std::uint64_t valueLimit) {
    return binaryPropertyListShape(bytes, BinaryPropertyListReading{depthLimit, valueLimit, false});
}

}  // namespace drivlet::platform
