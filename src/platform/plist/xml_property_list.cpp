/*
 * Reads an XML property list in a single forward pass, without building a tree of elements.
 * XmlValues keeps one position in the text: skipMarkup() moves it to the next tag, tag() past that
 * tag, and valueOf() past the whole element, calling itself through array() and dictionary() for
 * nested values. Each method relies on the position the one before it left, so the order of calls
 * is the grammar. Limits and text rules come from the shared PropertyListCopy, and a syntax error
 * throws, which ends the reading.
 */
#include "platform/plist/xml_property_list.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace drivlet::platform {
namespace {

[[noreturn]] void malformedXml() {
    stopPropertyList(PropertyListRefusal::malformed);
}

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmedXml(std::string_view text) {
    while (!text.empty() && isXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isXmlSpace(text.back())) text.remove_suffix(1);
    return text;
}

// An element's tag: <name …>, <name …/> or </name>.
struct XmlTag {
    // A view into the text being read, so a tag is cheap to copy but must not outlive that text.
    std::string_view name;
    bool closing = false;
    bool empty = false;  // <name/>
};

// Accepts an optional sign, then decimal or 0x digits: "-0x10" gives -16. The range runs from
// -2^63 to 2^64 - 1.
json::Json xmlInteger(std::string_view text) {
    text = trimmedXml(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // from_chars stops at the first character it cannot use, so `end` must be the end of the text:
    // "12a" is refused. It takes no sign for an unsigned type, which also refuses "--5".
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        malformedXml();
    if (!negative) return json::Json(magnitude);
    if (magnitude > std::uint64_t{1} << 63) malformedXml();
    // Negates in unsigned arithmetic, because -2^63 has no positive counterpart in std::int64_t. A
    // magnitude of 5 becomes 2^64 - 5, which converts to -5.
    return json::Json(static_cast<std::int64_t>(~magnitude + 1));
}

// Null when not finite (also when too large for a double).
json::Json xmlReal(std::string_view text) {
    text = trimmedXml(text);
    // from_chars does not accept a leading plus sign.
    if (text.starts_with('+')) text.remove_prefix(1);
    double real = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), real);
    // Out of range is let through here because the syntax is right: "1e999" is a value JSON does
    // not carry, not a malformed list.
    if (text.empty() || end != text.data() + text.size() ||
        (error != std::errc() && error != std::errc::result_out_of_range))
        malformedXml();
    if (error != std::errc() || !std::isfinite(real)) return {};
    return json::Json(real);
}

class XmlValues {
  public:
    XmlValues(std::string_view text, PropertyListCopy& copy) : text_(text), copy_(copy) {}

    json::Json top() {
        // A UTF-8 byte order mark is three bytes long.
        if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
        skipMarkup(true);
        const XmlTag first = tag();
        json::Json value;
        // The plist element around the value is optional. An empty one takes the other branch,
        // where valueOf() refuses its name.
        if (first.name == "plist" && !first.closing && !first.empty) {
            skipMarkup(false);
            value = valueOf(tag(), 1);
            skipMarkup(false);
            const XmlTag end = tag();
            if (!end.closing || end.name != "plist") malformedXml();
        } else {
            value = valueOf(first, 1);
        }
        skipMarkup(false);
        // Only white space and comments may follow the value, so a second value is refused.
        if (at_ != text_.size()) malformedXml();
        return value;
    }

  private:
    bool startsWith(std::string_view prefix) const {
        // substr throws when at_ is past the end; every step therefore keeps at_ at most
        // text_.size().
        return text_.substr(at_).starts_with(prefix);
    }

    // Moves past the next `end`.
    void skipPast(std::string_view end) {
        const std::size_t found = text_.find(end, at_);
        if (found == std::string_view::npos) malformedXml();
        at_ = found + end.size();
    }

    // From a quote to the same quote.
    void skipQuoted() {
        const std::size_t closing = text_.find(text_[at_], at_ + 1);
        if (closing == std::string_view::npos) malformedXml();
        at_ = closing + 1;
    }

    // White space and comments between elements; before the value also processing
    // instructions and the document type (without an internal subset: it could define
    // entities).
    void skipMarkup(bool prolog) {
        while (true) {
            while (at_ < text_.size() && isXmlSpace(text_[at_])) ++at_;
            if (startsWith("<!--")) {
                skipPast("-->");
            } else if (prolog && startsWith("<?")) {
                skipPast("?>");
            } else if (prolog && startsWith("<!DOCTYPE")) {
                at_ += 9;
                while (at_ < text_.size() && text_[at_] != '>') {
                    // An opening bracket outside quotes starts an internal subset.
                    if (text_[at_] == '[') malformedXml();
                    if (text_[at_] == '"' || text_[at_] == '\'') {
                        // Quoted identifiers are skipped whole, since a '>' inside one does not
                        // end the document type.
                        skipQuoted();
                    } else {
                        ++at_;
                    }
                }
                if (at_ == text_.size()) malformedXml();
                ++at_;
            } else {
                return;
            }
        }
    }

    XmlTag tag() {
        // The position must be at '<' already. Stray text between elements is refused here,
        // because skipMarkup() stops at it.
        if (!startsWith("<")) malformedXml();
        ++at_;
        XmlTag read;
        if (startsWith("/")) {
            read.closing = true;
            ++at_;
        }
        const std::size_t nameStart = at_;
        while (at_ < text_.size() && !isXmlSpace(text_[at_]) && text_[at_] != '/' &&
               text_[at_] != '>')
            ++at_;
        read.name = text_.substr(nameStart, at_ - nameStart);
        if (read.name.empty()) malformedXml();
        // Attributes, whose quoted values may hold '>' and '/'.
        char last = 0;
        // `last` becomes the last character outside quotes that is not white space, with a quoted
        // value standing as '"'. A slash that ends an attribute's quoted value therefore does not
        // make the element empty, while one just before '>' does, even with a space between.
        while (at_ < text_.size() && text_[at_] != '>') {
            if (text_[at_] == '"' || text_[at_] == '\'') {
                skipQuoted();
                last = '"';
            } else {
                if (!isXmlSpace(text_[at_])) last = text_[at_];
                ++at_;
            }
        }
        if (at_ == text_.size()) malformedXml();
        ++at_;
        read.empty = last == '/';
        // After an end tag's name only white space may follow.
        if (read.closing && (read.empty || last != 0)) malformedXml();
        return read;
    }

    // The character data up to the element's end tag: entities and character references
    // replaced, CDATA sections kept as written, comments dropped, line ends made "\n".
    // With `keep` false it is only checked.
    std::string textOf(const XmlTag& element, bool keep = true) {
        std::string text;
        if (element.empty) return text;
        const auto add = [&](char c) {
            if (keep) text += c;
        };
        while (true) {
            if (at_ == text_.size()) malformedXml();
            const char c = text_[at_];
            if (c == '<') {
                if (startsWith("<![CDATA[")) {
                    const std::size_t start = at_ + 9;
                    skipPast("]]>");
                    // at_ is now past the three characters of the section's end, hence the 3. The
                    // opening holds no such end, so the length is never negative.
                    if (keep) text.append(text_.substr(start, at_ - 3 - start));
                } else if (startsWith("<!--")) {
                    skipPast("-->");
                } else {
                    // Any tag but the element's own end tag is refused, so text elements cannot
                    // hold others. On return the position is after that end tag.
                    const XmlTag end = tag();
                    if (!end.closing || end.name != element.name) malformedXml();
                    return text;
                }
            } else if (c == '&') {
                const std::uint32_t codePoint = reference();
                if (keep) appendCodePoint(text, codePoint);
            } else if (c == '\r') {
                // "\r\n" and a lone "\r" both give one "\n". A carriage return written as a
                // character reference takes the branch above and is kept.
                add('\n');
                ++at_;
                if (startsWith("\n")) ++at_;
            } else {
                add(c);
                ++at_;
            }
        }
    }

    // An entity or character reference at '&'.
    std::uint32_t reference() {
        // The longest is "&#x10FFFF;".
        const std::size_t semicolon = text_.substr(at_, 12).find(';');
        if (semicolon == std::string_view::npos) malformedXml();
        const std::string_view name = text_.substr(at_ + 1, semicolon - 1);
        // For "&lt;" the semicolon is at 3, the name is the 2 characters before it, and the
        // position moves on by 4.
        at_ += semicolon + 1;
        if (name == "lt") return '<';
        if (name == "gt") return '>';
        if (name == "amp") return '&';
        if (name == "quot") return '"';
        if (name == "apos") return '\'';
        if (!name.starts_with('#')) malformedXml();
        std::string_view digits = name.substr(1);
        int base = 10;
        if (digits.starts_with('x')) {
            base = 16;
            digits.remove_prefix(1);
        }
        std::uint32_t codePoint = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), codePoint, base);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
            codePoint > 0x10FFFF)
            malformedXml();
        // Zero and surrogates pass: a NUL makes key() return none, and a surrogate makes text that
        // is not valid UTF-8, which text() and key() deal with.
        return codePoint;
    }

    // The value the tag opens, at `level` (the top value 1); null when JSON does not carry it.
    json::Json valueOf(const XmlTag& element, std::size_t level) {
        // Reached for instance when a dictionary ends after a key without a value.
        if (element.closing) malformedXml();
        const std::string_view name = element.name;
        if (name == "dict") return dictionary(element, level);
        if (name == "array") return array(element, level);
        if (name == "string") return copy_.text(textOf(element));
        // The three kinds above count themselves; calling this before them would count them twice.
        copy_.value();
        if (name == "integer") return xmlInteger(textOf(element));
        if (name == "real") return xmlReal(textOf(element));
        if (name == "true" || name == "false") {
            // With separate start and end tags nothing but white space and comments may stand
            // between them; member() returning an element means there was one.
            if (!element.empty && member(element)) malformedXml();
            return json::Json(name == "true");
        }
        if (name != "date" && name != "data") malformedXml();
        // Moves past the element and checks its references and end tag. Whether the content is a
        // real date or real data is not checked.
        textOf(element, false);
        return {};
    }

    // The next element, or none at the container's end tag.
    std::optional<XmlTag> member(const XmlTag& container) {
        skipMarkup(false);
        XmlTag next = tag();
        if (!next.closing) return next;
        if (next.name != container.name) malformedXml();
        return std::nullopt;
    }

    json::Json array(const XmlTag& element, std::size_t level) {
        // Checked before any item is read, so the recursion through valueOf() stops at the depth
        // limit.
        copy_.enter(level);
        copy_.value();
        json::Json items = json::Json::array();
        if (element.empty) return items;
        while (const std::optional<XmlTag> next = member(element)) {
            json::Json item = valueOf(*next, level + 1);
            if (!item.is_null()) items.push_back(std::move(item));
        }
        return items;
    }

    json::Json dictionary(const XmlTag& element, std::size_t level) {
        copy_.enter(level);
        copy_.value();
        PropertyListEntries entries;
        if (!element.empty) {
            while (const std::optional<XmlTag> key = member(element)) {
                if (key->name != "key") malformedXml();
                // A key counts as a value of its own: a dictionary with one integer counts 3, for
                // itself, the key and the integer.
                std::optional<std::string> name = copy_.key(textOf(*key));
                skipMarkup(false);
                json::Json value = valueOf(tag(), level + 1);
                // Also called when the name is none, so that the entry is counted; its value had
                // to be read anyway to reach the next key.
                entries.add(std::move(name), std::move(value));
            }
        }
        return copy_.finish(entries, level);
    }

    std::string_view text_;
    std::size_t at_ = 0;
    PropertyListCopy& copy_;
};

}  // namespace

json::Json readXmlPropertyList(std::string_view text, PropertyListCopy& copy) {
    return XmlValues(text, copy).top();
}

}  // namespace drivlet::platform
