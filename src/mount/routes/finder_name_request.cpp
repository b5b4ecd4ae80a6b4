/*
 * Writes the request's members one after another into a single string, reserved at its worst-case
 * size beforehand. Each text goes through one escaping step, which throws on invalid UTF-8. An
 * exception on the way wipes what has been written so far before it leaves, since the buffer may
 * already hold the password.
 */
#include "mount/routes/finder_name_request.hpp"

#include <string_view>

#include "base/text.hpp"

namespace drivlet {

namespace {

// The most bytes one text can take once escaped (a control byte becomes "\u00XX").
std::size_t escapedBound(std::string_view text) {
    return 6 * text.size() + 2;
}

void appendString(std::string& out, std::string_view text) {
    if (!text::isValidUtf8(text)) throw FinderNameRequest::EncodingError();
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        // Unsigned, since a plain char holding 0xC3 can be negative and would pass for a control
        // byte below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0xf];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace

std::string FinderNameRequest::encoded() const {
    std::string out;
    // One allocation up front: growing would leave copies of the password in freed memory.
    out.reserve(128 + escapedBound(host) + escapedBound(share) + escapedBound(user) +
                escapedBound(password.reveal()) + escapedBound(path) + escapedBound(label));
    try {
        // The 128 reserved above covers the fixed text, at most 100 bytes even with a 20-character
        // version and a false guest.
        out += "{\"version\":" + std::to_string(version);
        out += ",\"host\":";
        appendString(out, host);
        out += ",\"share\":";
        appendString(out, share);
        out += ",\"user\":";
        appendString(out, user);
        out += ",\"password\":";
        appendString(out, password.reveal());
        out += ",\"path\":";
        appendString(out, path);
        out += ",\"label\":";
        appendString(out, label);
        if (guest) out += *guest ? ",\"guest\":true" : ",\"guest\":false";
        out += '}';
    } catch (...) {
        wipeString(out);
        throw;
    }
    return out;
}

}  // namespace drivlet
