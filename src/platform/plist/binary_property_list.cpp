/*
 * Reads a binary property list by following object references down from the top object, building
 * JSON on the way back up. The constructor checks the trailer and the offset table's bounds once;
 * after that each object is found through offsetOf() and its extent checked with fits() before its
 * bytes are read. object() chooses by the marker byte and calls itself through array() and
 * dictionary(), one level deeper each time. The shared PropertyListCopy counts what is copied, and
 * a failed check or passed limit throws, which ends the whole reading.
 */
#include "platform/plist/binary_property_list.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace drivlet::platform {
namespace {

constexpr std::size_t kBinaryTrailerSize = 32;

[[noreturn]] void malformedBinary() {
    stopPropertyList(PropertyListRefusal::malformed);
}

// An integer object's bits; a negative one is kept in its two's complement.
struct BinaryInteger {
    // For a negative value the bits are already sign-extended to 64, so a cast to std::int64_t
    // gives the number.
    std::uint64_t bits = 0;
    bool negative = false;
};

// One reading of one list. It keeps a view of the bytes and a reference to the counts, so both
// must outlive it.
class BinaryObjects {
  public:
    BinaryObjects(std::string_view bytes, PropertyListCopy& copy) : bytes_(bytes), copy_(copy) {
        if (!bytes.starts_with(kBinaryPropertyListMagic) ||
            bytes.size() < kBinaryPropertyListMagic.size() + kBinaryTrailerSize)
            malformedBinary();
        // The size check above keeps this subtraction from wrapping and every fixed trailer
        // position below inside the bytes.
        const std::size_t trailer = bytes.size() - kBinaryTrailerSize;
        offsetWidth_ = byteAt(trailer + 6);
        referenceWidth_ = byteAt(trailer + 7);
        count_ = unsignedAt(trailer + 8, 8);
        top_ = unsignedAt(trailer + 16, 8);
        const std::uint64_t offsets = unsignedAt(trailer + 24, 8);
        // The order of these tests matters: the widths are known to be nonzero before the
        // division, and `offsets` to be at most `trailer` before the subtraction. With 100 bytes
        // between them and two-byte offsets, at most 50 objects are accepted.
        if (offsetWidth_ < 1 || offsetWidth_ > 8 || referenceWidth_ < 1 || referenceWidth_ > 8 ||
            offsets < kBinaryPropertyListMagic.size() || offsets > trailer || count_ == 0 ||
            count_ > (trailer - offsets) / offsetWidth_ || top_ >= count_)
            malformedBinary();
        offsets_ = offsets;
        end_ = offsets;
        // One flag per object. count_ is bounded by the table's size by now, so a made-up count
        // cannot ask for a huge allocation.
        open_.assign(count_, false);
    }

    json::Json top() { return object(top_, 1); }

  private:
    unsigned byteAt(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }

    // Callers have checked that the bytes are there.
    std::uint64_t unsignedAt(std::size_t at, std::size_t width) const {
        std::uint64_t value = 0;
        // Big-endian: the bytes 0x01 0x02 give 0x0102 = 258. A width of at most 8 keeps all the
        // bits.
        for (std::size_t i = 0; i < width; ++i) value = value << 8 | byteAt(at + i);
        return value;
    }

    // Whether `count` items of `width` bytes fit between `start` and the offset table.
    bool fits(std::size_t start, std::uint64_t count, std::size_t width) const {
        // Dividing the room instead of multiplying the count avoids overflow for a count near
        // 2^64. `start` is compared first so that the subtraction cannot wrap.
        return start <= end_ && count <= (end_ - start) / width;
    }

    std::size_t offsetOf(std::uint64_t object) const {
        // object < count_ keeps the table read below within the table, as the constructor checked
        // that count_ offsets fit there.
        if (object >= count_) malformedBinary();
        const std::uint64_t at = unsignedAt(offsets_ + object * offsetWidth_, offsetWidth_);
        // An accepted offset lies between the magic and the offset table, so callers may read the
        // marker byte there without another check.
        if (at < kBinaryPropertyListMagic.size() || at >= end_) malformedBinary();
        return at;
    }

    std::uint64_t referenceAt(std::size_t at) const { return unsignedAt(at, referenceWidth_); }

    // The integer whose marker (0x1n: 2^n bytes, n at most 4) is at `at`.
    BinaryInteger integerAt(std::size_t at) const {
        const unsigned marker = byteAt(at);
        if (marker >> 4 != 0x1 || (marker & 0xF) > 4) malformedBinary();
        const std::size_t width = std::size_t{1} << (marker & 0xF);
        if (!fits(at + 1, width, 1)) malformedBinary();
        // Integers of one, two or four bytes are unsigned: the single byte 0xFF is 255, not -1.
        // Only the widths of eight and sixteen bytes can carry a sign.
        if (width < 8) return {unsignedAt(at + 1, width), false};
        if (width == 8) {
            const std::uint64_t bits = unsignedAt(at + 1, 8);
            return {bits, bits >> 63 != 0};
        }
        // Sixteen bytes: a 128-bit integer, read when it fits 64 bits.
        const std::uint64_t high = unsignedAt(at + 1, 8);
        const std::uint64_t low = unsignedAt(at + 9, 8);
        if (high == 0) return {low, false};
        // The high half must be pure sign extension of the low one. For -1 both halves are all
        // ones; with a high half of all ones and a low top bit of 0 the number is below -2^63 and
        // is refused.
        if (high == ~std::uint64_t{0} && low >> 63 != 0) return {low, true};
        malformedBinary();
    }

    // A count in the marker's low four bits, or in the integer after it when they are 0xF,
    // and where what it counts starts.
    struct Counted {
        std::uint64_t count = 0;
        std::size_t start = 0;
    };
    Counted countedAt(std::size_t at) const {
        const unsigned small = byteAt(at) & 0xF;
        if (small != 0xF) return {small, at + 1};
        if (!fits(at + 1, 1, 1)) malformedBinary();
        const BinaryInteger count = integerAt(at + 1);
        if (count.negative) malformedBinary();
        // Skips the marker, the integer's own marker and its bytes. For 0x5F 0x10 0x14 the count
        // is 20 and the text starts at at + 3.
        return {count.bits, at + 2 + (std::size_t{1} << (byteAt(at + 1) & 0xF))};
    }

    // An ASCII or UTF-16 string's text as it is written (not yet checked for UTF-8).
    std::string stringAt(std::size_t at) const {
        const unsigned kind = byteAt(at) >> 4;
        if (kind != 0x5 && kind != 0x6) malformedBinary();
        const Counted counted = countedAt(at);
        if (kind == 0x5) {
            if (!fits(counted.start, counted.count, 1)) malformedBinary();
            return std::string(bytes_.substr(counted.start, counted.count));
        }
        if (!fits(counted.start, counted.count, 2)) malformedBinary();
        std::string text;
        for (std::uint64_t i = 0; i < counted.count; ++i) {
            std::uint32_t unit = unsignedAt(counted.start + 2 * i, 2);
            // A high surrogate followed by a low one makes one code point: 0xD83D 0xDE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner is
            // appended alone and leaves text that is not valid UTF-8, which PropertyListCopy then
            // handles.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < counted.count) {
                const std::uint32_t next = unsignedAt(counted.start + 2 * (i + 1), 2);
                if (next >= 0xDC00 && next < 0xE000) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
                    ++i;
                }
            }
            appendCodePoint(text, unit);
        }
        return text;
    }

    // A container's references: `count` of them from `start`, checked to fit.
    Counted referencesAt(std::size_t at, std::uint64_t perEntry) const {
        const Counted counted = countedAt(at);
        // perEntry is 1 for arrays and sets, 2 for dictionaries (a key and a value). The product
        // is tested for overflow before fits() sees it, since a wrapped product could look small.
        if (counted.count > UINT64_MAX / perEntry ||
            !fits(counted.start, counted.count * perEntry, referenceWidth_))
            malformedBinary();
        return counted;
    }

    // Marks a container open while its values are read: met again below itself, it would
    // hold itself.
    void open(std::uint64_t object, std::size_t level) {
        // Tested before the depth, so a container that holds itself is refused as malformed and
        // not as too deep. Without this test such a list would be followed until a limit stopped
        // it.
        if (open_[object]) malformedBinary();
        copy_.enter(level);
        copy_.value();
        open_[object] = true;
    }

    // The object as a value at `level` (the top object 1); null when JSON does not carry it.
    json::Json object(std::uint64_t object, std::size_t level) {
        const std::size_t at = offsetOf(object);
        const unsigned marker = byteAt(at);
        switch (marker >> 4) {
            case 0x0:
                copy_.value();
                if (marker == 0x08 || marker == 0x09) return json::Json(marker == 0x09);
                if (marker != 0x00 && marker != 0x0F) malformedBinary();  // null and fill
                return {};
            case 0x1: {
                const BinaryInteger integer = integerAt(at);
                copy_.value();
                if (integer.negative) return json::Json(static_cast<std::int64_t>(integer.bits));
                // Stays unsigned, so values from 2^63 to 2^64 - 1 are kept.
                return json::Json(integer.bits);
            }
            case 0x2: {
                const unsigned width = marker & 0xF;
                // The low bits are an exponent: 2 means a four-byte float, 3 an eight-byte double.
                if ((width != 2 && width != 3) || !fits(at + 1, std::size_t{1} << width, 1))
                    malformedBinary();
                copy_.value();
                const double real =
                    width == 2
                        ? static_cast<double>(std::bit_cast<float>(
                              static_cast<std::uint32_t>(unsignedAt(at + 1, 4))))
                        : std::bit_cast<double>(unsignedAt(at + 1, 8));
                if (!std::isfinite(real)) return {};
                return json::Json(real);
            }
            case 0x3:  // a date: seconds as an eight-byte real
                if (marker != 0x33 || !fits(at + 1, 8, 1)) malformedBinary();
                copy_.value();
                return {};
            case 0x4: {
                const Counted data = countedAt(at);
                // The data is skipped, but its extent must still fit. It counts as one value and
                // adds nothing to the count of text bytes.
                if (!fits(data.start, data.count, 1)) malformedBinary();
                copy_.value();
                return {};
            }
            case 0x5:
            case 0x6:
                // No copy_.value() here: text() counts the value itself, and a second call would
                // count it twice.
                return copy_.text(stringAt(at));
            case 0x8:  // a UID of one to sixteen bytes
                if (!fits(at + 1, (marker & 0xF) + 1, 1)) malformedBinary();
                copy_.value();
                return {};
            case 0xA:
                return array(object, at, level);
            case 0xB:  // sets, ordered or not: not followed
            case 0xC:
                referencesAt(at, 1);
                copy_.value();
                return {};
            case 0xD:
                return dictionary(object, at, level);
            default:
                malformedBinary();
        }
    }

    json::Json array(std::uint64_t object, std::size_t at, std::size_t level) {
        const Counted references = referencesAt(at, 1);
        open(object, level);
        json::Json items = json::Json::array();
        for (std::uint64_t i = 0; i < references.count; ++i) {
            json::Json item =
                this->object(referenceAt(references.start + i * referenceWidth_), level + 1);
            if (!item.is_null()) items.push_back(std::move(item));
        }
        // Cleared once the items are read, so that a later sibling may refer to the same array. On
        // a throw the flag stays set, which is harmless as the reading is over.
        open_[object] = false;
        return items;
    }

    // The keys' references, then the values'.
    json::Json dictionary(std::uint64_t object, std::size_t at, std::size_t level) {
        const Counted references = referencesAt(at, 2);
        open(object, level);
        PropertyListEntries entries;
        // With 3 entries and two-byte references the keys' references start at `start`, the
        // values' at start + 6.
        const std::size_t values = references.start + references.count * referenceWidth_;
        for (std::uint64_t i = 0; i < references.count; ++i) {
            const std::size_t keyAt =
                offsetOf(referenceAt(references.start + i * referenceWidth_));
            // Keys go through stringAt() and not object(), so a key of another kind stops the
            // reading. The key is counted before its value is read.
            std::optional<std::string> key = copy_.key(stringAt(keyAt));
            json::Json value =
                this->object(referenceAt(values + i * referenceWidth_), level + 1);
            entries.add(std::move(key), std::move(value));
        }
        open_[object] = false;
        return copy_.finish(entries, level);
    }

    std::string_view bytes_;
    PropertyListCopy& copy_;
    std::size_t offsetWidth_ = 0;
    std::size_t referenceWidth_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t top_ = 0;
    std::size_t offsets_ = 0;
    std::size_t end_ = 0;  // where the objects end: the offset table
    std::vector<bool> open_;
};

}  // namespace

json::Json readBinaryPropertyList(std::string_view bytes, PropertyListCopy& copy) {
    return BinaryObjects(bytes, copy).top();
}

}  // namespace drivlet::platform
