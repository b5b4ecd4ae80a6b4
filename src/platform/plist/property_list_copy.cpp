/*
 * Holds the rules and running totals that apply to a property list whatever its encoding. A reader
 * calls enter() and value() before it fills a container, passes texts and keys through text() and
 * key(), gathers a dictionary's pairs in PropertyListEntries and closes it with finish(). The
 * finish() of the level 1 dictionary sets aside the report of what was left out, and root() joins
 * that report to the entries, so root() must come last. Passing a limit throws PropertyListStop.
 */
#include "platform/plist/property_list_copy.hpp"

#include <iterator>
#include <utility>

#include "base/text.hpp"

namespace drivlet::platform {

void stopPropertyList(PropertyListRefusal refusal) {
    throw PropertyListStop{refusal};
}

void appendCodePoint(std::string& text, std::uint32_t codePoint) {
    // Callers pass at most 0x10FFFF, so four bytes suffice. U+20AC takes the third case and gives
    // E2 82 AC.
    if (codePoint < 0x80) {
        text += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        text += static_cast<char>(0xC0 | codePoint >> 6);
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        text += static_cast<char>(0xE0 | codePoint >> 12);
        text += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | codePoint >> 18);
        text += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
        text += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

void PropertyListEntries::add(std::optional<std::string> key, json::Json value) {
    if (!key) {
        ++nulKeys_;
        return;
    }
    auto [at, added] = object_.emplace(*key, std::move(value));
    // The first value stays in object_ until finish() removes it. Erasing it here would let a
    // third use of the key enter as if it were new.
    if (!added) repeated_.insert(std::move(*key));
}

PropertyListCopy::PropertyListCopy(const PropertyListLimits& limits, PropertyListText text)
    : limits_(limits), text_(text) {}

void PropertyListCopy::enter(std::size_t level) const {
    // A depth of 1 admits the root container and none inside it. The readers recurse for each
    // level, so this also bounds their use of the stack.
    if (level > limits_.depth) stopPropertyList(PropertyListRefusal::tooDeep);
}

void PropertyListCopy::value() {
    if (++values_ > limits_.values) stopPropertyList(PropertyListRefusal::tooManyValues);
}

void PropertyListCopy::countBytes(std::size_t count) {
    // bytes_ never passes the limit, so the subtraction cannot wrap, while adding `count` first
    // could.
    if (count > limits_.bytes - bytes_) stopPropertyList(PropertyListRefusal::tooManyBytes);
    bytes_ += count;
}

json::Json PropertyListCopy::text(std::string raw) {
    value();
    // Counted before validity is known, so text that is then left out still uses up the limits.
    countBytes(raw.size());
    if (text::isValidUtf8(raw)) return json::Json(std::move(raw));
    if (text_ == PropertyListText::leftOut) return json::Json();
    std::string replaced = text::withValidUtf8(raw);
    // Counts only the growth: one invalid byte replaced by the three bytes of U+FFFD adds 2.
    countBytes(replaced.size() - raw.size());
    return json::Json(std::move(replaced));
}

std::optional<std::string> PropertyListCopy::key(std::string raw) {
    value();
    countBytes(raw.size());
    if (raw.find('\0') != std::string::npos) return std::nullopt;
    if (text::isValidUtf8(raw)) return raw;
    // Different keys can become equal here, for instance when they differ only in an invalid byte;
    // add() then treats them as repeated.
    std::string replaced = text::withValidUtf8(raw);
    countBytes(replaced.size() - raw.size());
    return replaced;
}

json::Json PropertyListCopy::finish(PropertyListEntries& entries, std::size_t level) {
    json::Json& object = entries.object_;
    // Repeated keys go first, so that one whose first value is null is reported as repeated only
    // and not as uncarried too.
    for (const std::string& key : entries.repeated_) object.erase(key);
    std::vector<std::string> uncarried;
    for (auto at = object.begin(); at != object.end();) {
        if (at->is_null()) {
            // Taken before the erase, which makes the iterator invalid. Below level 1 the entry is
            // dropped without a report.
            if (level == 1) uncarried.push_back(at.key());
            at = object.erase(at);
        } else {
            ++at;
        }
    }
    if (level == 1) {
        root_.uncarried = std::move(uncarried);
        root_.repeated.assign(std::make_move_iterator(entries.repeated_.begin()),
                              std::make_move_iterator(entries.repeated_.end()));
        root_.nulKeys = entries.nulKeys_;
    }
    return std::move(object);
}

PropertyListDictionary PropertyListCopy::root(json::Json entries) {
    PropertyListDictionary dictionary = std::move(root_);
    dictionary.entries = std::move(entries);
    return dictionary;
}

}  // namespace drivlet::platform
