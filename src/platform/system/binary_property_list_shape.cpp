#include "platform/system/binary_property_list_shape.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace drivlet::platform {
namespace {

constexpr std::size_t kTrailerSize = 32;

std::uint64_t bigEndianAt(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

struct ObjectTable {
    std::string_view objects;  // the bytes before the trailer
    std::size_t offsetWidth = 0;
    std::size_t referenceWidth = 0;
    std::uint64_t count = 0;
    std::size_t offsetsStart = 0;

    std::uint64_t offsetOf(std::uint64_t object) const {
        return bigEndianAt(objects, offsetsStart + object * offsetWidth, offsetWidth);
    }
};

// The count an object's marker gives (a container's entries, a string's characters, data's bytes)
// and where what it counts starts; none when it does not fit.
struct Counted {
    std::uint64_t count = 0;
    std::size_t start = 0;
};

std::optional<Counted> countedAt(std::string_view bytes, std::size_t at) {
    std::uint64_t count = static_cast<unsigned char>(bytes[at]) & 0xF;
    std::size_t start = at + 1;
    if (count == 0xF) {
        // The count follows as an integer object of 1, 2, 4 or 8 bytes.
        if (start >= bytes.size()) return std::nullopt;
        const unsigned countMarker = static_cast<unsigned char>(bytes[start]);
        if (countMarker >> 4 != 0x1 || (countMarker & 0xF) > 3) return std::nullopt;
        const std::size_t width = std::size_t{1} << (countMarker & 0xF);
        if (bytes.size() - start - 1 < width) return std::nullopt;
        count = bigEndianAt(bytes, start + 1, width);
        start += 1 + width;
    }
    return Counted{count, start};
}

// Where a container's references start and how many there are (a dictionary's keys and values
// both count); none for any other object, or a container whose references do not fit.
struct References {
    std::size_t start = 0;
    std::uint64_t count = 0;
};

std::optional<References> referencesOf(const ObjectTable& table, std::uint64_t object) {
    const std::string_view bytes = table.objects;
    const std::uint64_t at = table.offsetOf(object);
    if (at >= bytes.size()) return std::nullopt;
    const unsigned kind = static_cast<unsigned char>(bytes[at]) >> 4;
    const bool array = kind == 0xA || kind == 0xC;
    if (!array && kind != 0xD) return std::nullopt;
    const std::optional<Counted> counted = countedAt(bytes, at);
    if (!counted) return std::nullopt;
    const std::uint64_t perEntry = array ? 1 : 2;
    if (counted->count > (bytes.size() - counted->start) / table.referenceWidth / perEntry)
        return std::nullopt;
    return References{counted->start, counted->count * perEntry};
}

// What a value without references weighs: one, and each byte a string or data holds (at most
// the bytes there are).
std::uint64_t leafWeight(const ObjectTable& table, std::uint64_t object) {
    const std::string_view bytes = table.objects;
    if (object >= table.count) return 1;
    const std::uint64_t at = table.offsetOf(object);
    if (at >= bytes.size()) return 1;
    const unsigned kind = static_cast<unsigned char>(bytes[at]) >> 4;
    if (kind < 0x4 || kind > 0x7) return 1;
    const std::optional<Counted> counted = countedAt(bytes, at);
    if (!counted) return 1;
    return 1 + std::min<std::uint64_t>(counted->count, bytes.size()) * (kind == 0x6 ? 2 : 1);
}

}  // namespace

std::optional<BinaryPropertyListShape> binaryPropertyListShape(std::string_view bytes,
                                                               std::uint64_t depthLimit,
                                                               std::uint64_t valueLimit) {
    if (bytes.size() < 8 + kTrailerSize || bytes.substr(0, 6) != "bplist") return std::nullopt;
    const std::string_view trailer = bytes.substr(bytes.size() - kTrailerSize);
    ObjectTable table;
    table.objects = bytes.substr(0, bytes.size() - kTrailerSize);
    table.offsetWidth = static_cast<unsigned char>(trailer[6]);
    table.referenceWidth = static_cast<unsigned char>(trailer[7]);
    table.count = bigEndianAt(trailer, 8, 8);
    const std::uint64_t top = bigEndianAt(trailer, 16, 8);
    const std::uint64_t offsetsStart = bigEndianAt(trailer, 24, 8);
    if (table.offsetWidth < 1 || table.offsetWidth > 8 || table.referenceWidth < 1 ||
        table.referenceWidth > 8 || offsetsStart >= table.objects.size() || top >= table.count ||
        table.count > (table.objects.size() - offsetsStart) / table.offsetWidth)
        return std::nullopt;
    table.offsetsStart = offsetsStart;

    BinaryPropertyListShape shape;
    const std::optional<References> topReferences = referencesOf(table, top);
    if (!topReferences) {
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
        std::uint64_t deepest = 0;  // of the containers below
        std::uint64_t values = 1;   // the container itself and what is below so far
    };
    std::vector<Frame> path{{top, *topReferences}};
    state[top] = kOpen;
    const auto tooDeep = [&] {
        shape.depth = depthLimit + 1;
        return shape;
    };
    const auto tooMany = [&] {
        shape.values = valueLimit + 1;
        return shape;
    };
    // Adds a child's depth and values to the container at the end of the path; false once
    // either passes its limit.
    const auto add = [&](std::uint64_t depth, std::uint64_t values) {
        Frame& frame = path.back();
        frame.deepest = std::max(frame.deepest, depth);
        frame.values = std::min(frame.values + values, valueLimit + 1);
        return path.size() + frame.deepest <= depthLimit && frame.values <= valueLimit;
    };
    while (true) {
        Frame& frame = path.back();
        if (frame.next < frame.references.count) {
            const std::uint64_t child =
                bigEndianAt(table.objects,
                            frame.references.start + frame.next * table.referenceWidth,
                            table.referenceWidth);
            ++frame.next;
            std::uint64_t depth = 0;
            std::uint64_t values = leafWeight(table, child);
            if (child < table.count) {
                if (state[child] == kOpen) {
                    shape.loops = true;
                    return shape;
                }
                if (state[child] == kDone) {
                    depth = depthOf[child];
                    values = valuesOf[child];
                } else if (const std::optional<References> below = referencesOf(table, child)) {
                    if (path.size() >= depthLimit) return tooDeep();
                    state[child] = kOpen;
                    path.push_back({child, *below});
                    continue;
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
        if (path.empty()) {
            shape.depth = depth;
            shape.values = values;
            return shape;
        }
        if (!add(depth, values)) return path.back().values > valueLimit ? tooMany() : tooDeep();
    }
}

}  // namespace drivlet::platform
