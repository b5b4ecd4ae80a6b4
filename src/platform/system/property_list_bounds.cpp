#include "platform/system/property_list_bounds.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace drivlet::platform {
namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kTrailerSize = 32;

// An unsigned big-endian number of `width` bytes (1 to 8) at `at`.
std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The object table of a binary property list: where each object starts and how wide the
// references between objects are.
class BinaryObjects {
  public:
    // None when the trailer or the offset table does not fit the file.
    static std::optional<BinaryObjects> of(std::string_view bytes) {
        if (bytes.size() < kBinaryMagic.size() + kTrailerSize) return std::nullopt;
        const std::size_t trailer = bytes.size() - kTrailerSize;
        BinaryObjects objects(bytes);
        objects.offsetWidth_ = static_cast<unsigned char>(bytes[trailer + 6]);
        objects.referenceWidth_ = static_cast<unsigned char>(bytes[trailer + 7]);
        const std::uint64_t count = bigEndian(bytes, trailer + 8, 8);
        const std::uint64_t root = bigEndian(bytes, trailer + 16, 8);
        const std::uint64_t table = bigEndian(bytes, trailer + 24, 8);
        if (objects.offsetWidth_ < 1 || objects.offsetWidth_ > 8 || objects.referenceWidth_ < 1 ||
            objects.referenceWidth_ > 8)
            return std::nullopt;
        if (count == 0 || root >= count || table < kBinaryMagic.size() || table > trailer ||
            count > (trailer - table) / objects.offsetWidth_)
            return std::nullopt;
        objects.count_ = static_cast<std::size_t>(count);
        objects.root_ = static_cast<std::size_t>(root);
        objects.table_ = static_cast<std::size_t>(table);
        return objects;
    }

    std::size_t count() const { return count_; }
    std::size_t root() const { return root_; }

    // The objects that object `index` refers to, in `children`; false when they do not fit the
    // file. A value that is no container refers to nothing.
    bool children(std::size_t index, std::vector<std::size_t>& children) const {
        children.clear();
        const std::uint64_t offset = bigEndian(bytes_, table_ + index * offsetWidth_, offsetWidth_);
        if (offset < kBinaryMagic.size() || offset >= table_) return false;
        std::size_t at = static_cast<std::size_t>(offset);
        const unsigned char marker = static_cast<unsigned char>(bytes_[at++]);
        const unsigned kind = marker >> 4;
        // Arrays, ordered sets, sets and dictionaries; a dictionary names its keys, then its
        // values.
        if (kind < 0xA || kind > 0xD) return true;
        std::uint64_t length = marker & 0x0F;
        if (length == 0x0F) {
            if (at >= table_) return false;
            const unsigned char sizeMarker = static_cast<unsigned char>(bytes_[at++]);
            const std::size_t width = std::size_t{1} << (sizeMarker & 0x0F);
            if ((sizeMarker >> 4) != 0x1 || width > 8 || width > table_ - at) return false;
            length = bigEndian(bytes_, at, width);
            at += width;
        }
        const std::uint64_t references = kind == 0xD ? length * 2 : length;
        if (length > table_ || references > (table_ - at) / referenceWidth_) return false;
        for (std::uint64_t i = 0; i < references; ++i) {
            const std::uint64_t child =
                bigEndian(bytes_, at + i * referenceWidth_, referenceWidth_);
            if (child >= count_) return false;
            children.push_back(static_cast<std::size_t>(child));
        }
        return true;
    }

  private:
    explicit BinaryObjects(std::string_view bytes) : bytes_(bytes) {}

    std::string_view bytes_;
    std::size_t offsetWidth_ = 0;
    std::size_t referenceWidth_ = 0;
    std::size_t count_ = 0;
    std::size_t root_ = 0;
    std::size_t table_ = 0;
};

// The longest chain of references from the root and the number of values reached counting
// each reference, by one walk that visits each object once and keeps its own stack.
PropertyListFit measureBinary(std::string_view bytes, PropertyListBounds bounds) {
    const std::optional<BinaryObjects> objects = BinaryObjects::of(bytes);
    if (!objects) return PropertyListFit::malformed;
    enum class State : unsigned char { unseen, open, measured };
    std::vector<State> state(objects->count(), State::unseen);
    std::vector<std::size_t> depth(objects->count(), 0);
    std::vector<std::size_t> values(objects->count(), 0);
    const std::size_t valueCap = bounds.values + 1;

    struct Frame {
        std::size_t index;
        std::vector<std::size_t> children;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    const auto open = [&](std::size_t index) {
        Frame frame{index, {}};
        if (!objects->children(index, frame.children)) return false;
        state[index] = State::open;
        stack.push_back(std::move(frame));
        return true;
    };
    if (!open(objects->root())) return PropertyListFit::malformed;
    while (!stack.empty()) {
        if (stack.size() > bounds.depth) return PropertyListFit::tooDeep;
        Frame& frame = stack.back();
        if (frame.next < frame.children.size()) {
            const std::size_t child = frame.children[frame.next++];
            if (state[child] == State::open) return PropertyListFit::malformed;  // a cycle
            if (state[child] == State::unseen && !open(child)) return PropertyListFit::malformed;
            continue;
        }
        std::size_t deepest = 0;
        std::size_t reached = 1;
        for (const std::size_t child : frame.children) {
            deepest = std::max(deepest, depth[child]);
            reached = std::min(valueCap, reached + values[child]);
        }
        depth[frame.index] = deepest + 1;
        values[frame.index] = reached;
        state[frame.index] = State::measured;
        stack.pop_back();
        if (deepest + 1 > bounds.depth) return PropertyListFit::tooDeep;
        if (reached > bounds.values) return PropertyListFit::tooManyValues;
    }
    return PropertyListFit::within;
}

// Skips from `at` past the first `end`; the end of the text when there is none.
std::size_t pastNext(std::string_view text, std::size_t at, std::string_view end) {
    const std::size_t found = text.find(end, at);
    return found == std::string_view::npos ? text.size() : found + end.size();
}

// The nesting of the XML elements, counting every element that is opened and not closed on
// the way (the parser's nesting is never deeper). Comments, CDATA, processing instructions and
// declarations nest nothing; quoted attribute values may hold '>' and '/'.
PropertyListFit measureXml(std::string_view text, PropertyListBounds bounds) {
    std::size_t depth = 0;
    std::size_t elements = 0;
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<!--")) {
            at = pastNext(text, at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            at = pastNext(text, at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            at = pastNext(text, at + 2, "?>");
        } else if (rest.starts_with("<!")) {
            at = pastNext(text, at + 2, ">");
        } else if (rest.starts_with("</")) {
            if (depth > 0) --depth;
            at = pastNext(text, at + 2, ">");
        } else {
            ++at;
            char quote = 0;
            char last = 0;
            while (at < text.size() && (quote != 0 || text[at] != '>')) {
                if (quote != 0) {
                    if (text[at] == quote) quote = 0;
                } else if (text[at] == '"' || text[at] == '\'') {
                    quote = text[at];
                }
                last = text[at++];
            }
            if (at < text.size()) ++at;
            if (++elements > bounds.values) return PropertyListFit::tooManyValues;
            if (last != '/' && ++depth > bounds.depth) return PropertyListFit::tooDeep;
        }
    }
    return PropertyListFit::within;
}

}  // namespace

PropertyListFit measurePropertyList(std::string_view bytes, PropertyListBounds bounds) {
    if (bytes.starts_with(kBinaryMagic)) return measureBinary(bytes, bounds);
    return measureXml(bytes, bounds);
}

}  // namespace drivlet::platform
