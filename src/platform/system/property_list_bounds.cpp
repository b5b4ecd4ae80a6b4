#include "platform/system/property_list_bounds.hpp"

#include <optional>

#include "platform/system/binary_property_list_shape.hpp"

namespace drivlet::platform {
namespace {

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
    const std::optional<BinaryPropertyListShape> shape =
        binaryPropertyListShape(bytes, {bounds.depth, bounds.values, /*strict=*/true});
    if (!shape) return measureXml(bytes, bounds);
    if (shape->loops || shape->malformed) return PropertyListFit::malformed;
    if (shape->depth > bounds.depth) return PropertyListFit::tooDeep;
    if (shape->values > bounds.values) return PropertyListFit::tooManyValues;
    return PropertyListFit::within;
}

}  // namespace drivlet::platform
