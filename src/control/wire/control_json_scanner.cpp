/*
 * Walks a JSON text once with a single cursor and turns it into handler calls. The main loop
 * alternates between reading a value and deciding what follows it, with a stack of open containers
 * in place of recursion. The string and number readers move the same cursor and leave decoded text
 * in reused buffers that the handler is given directly. A fault is recorded with the handler's
 * answer to it, while a refusal simply unwinds as false, and the entry point at the end turns both
 * into one result.
 */
#include "control/wire/control_json_scanner.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace drivlet {

namespace {

using Json = json::Json;
using Handler = nlohmann::json_sax<Json>;

// Good for one scan only: the cursor and the fault flag are never reset. The string, literal and
// number readers leave reporting a fault to their caller, while member reports its own, so its
// false is returned without a second call to fault.
class Scanner {
  public:
    Scanner(std::string_view text, Handler& handler)
        : at_(reinterpret_cast<const unsigned char*>(text.data())),
          begin_(at_),
          end_(at_ + text.size()),
          handler_(handler) {}

    // A fault ends the scan with what the handler's parse_error answered; a refusal with false.
    bool run() {
        const bool accepted = scan();
        return faulted_ ? faultAnswer_ : accepted;
    }

  private:
    bool scan() {
        // A byte order mark may open the text, before any blank.
        if (at_ != end_ && *at_ == 0xEF) {
            // The cursor has not moved yet, so a partial mark such as EF BB alone is reported at
            // position 0.
            if (end_ - at_ < 3 || at_[1] != 0xBB || at_[2] != 0xBF) return fault();
            at_ += 3;
        }
        // Nesting costs one bit on the heap per level instead of a stack frame, so deeply nested
        // text does not deepen the call stack.
        std::vector<bool> inObject;  // the open containers, innermost last
        skipBlanks();
        for (;;) {
            // A value.
            if (at_ == end_) return fault();
            switch (*at_) {
                case '{': {
                    ++at_;
                    // The library's marker for an unknown element count, as the size cannot be
                    // known before the closing brace is reached.
                    if (!handler_.start_object(static_cast<std::size_t>(-1))) return false;
                    skipBlanks();
                    // An empty object is finished here as a complete value and is never pushed.
                    // Testing for the brace only at this point, and not after a comma, is what
                    // makes {"a":1,} a fault: member then finds a brace where a quote must be.
                    if (at_ != end_ && *at_ == '}') {
                        ++at_;
                        if (!handler_.end_object()) return false;
                        break;
                    }
                    // The first name is consumed before the loop goes round, so the top of the
                    // loop always stands at a value, in objects and arrays alike.
                    if (!member()) return false;
                    inObject.push_back(true);
                    continue;
                }
                case '[': {
                    ++at_;
                    if (!handler_.start_array(static_cast<std::size_t>(-1))) return false;
                    skipBlanks();
                    if (at_ != end_ && *at_ == ']') {
                        ++at_;
                        if (!handler_.end_array()) return false;
                        break;
                    }
                    inObject.push_back(false);
                    continue;
                }
                case '"':
                    ++at_;
                    if (!string()) return fault();
                    if (!handler_.string(buffer_)) return false;
                    break;
                case 't':
                    if (!literal("true")) return fault();
                    if (!handler_.boolean(true)) return false;
                    break;
                case 'f':
                    if (!literal("false")) return fault();
                    if (!handler_.boolean(false)) return false;
                    break;
                case 'n':
                    if (!literal("null")) return fault();
                    if (!handler_.null()) return false;
                    break;
                default: {
                    // Takes every byte that starts no other kind of value. A stray one, such as
                    // the bracket in [1,], has no digit and comes back as -1.
                    const int result = number();
                    if (result < 0) return fault();
                    if (result == 0) return false;
                    break;
                }
            }

            // After a value: the next member or element, or the ends of containers.
            for (;;) {
                // Each pass handles one closing bracket. A closed container is itself a finished
                // value of its parent, so for [[1]] this loop runs three times after the 1: two
                // closings, then the end of the text with the stack empty.
                skipBlanks();
                if (inObject.empty()) {
                    // The library reads a zero byte where a token would start as the end of the
                    // text, and ignores what follows it.
                    if (at_ != end_ && *at_ != '\0') return fault();
                    return true;
                }
                if (at_ == end_) return fault();
                const bool object = inObject.back();
                if (*at_ == ',') {
                    ++at_;
                    skipBlanks();
                    if (object && !member()) return false;
                    break;
                }
                // Only the closer that matches the innermost container is taken, so [1} falls
                // through to the fault.
                if (*at_ == (object ? '}' : ']')) {
                    ++at_;
                    inObject.pop_back();
                    if (!(object ? handler_.end_object() : handler_.end_array())) return false;
                    continue;
                }
                return fault();
            }
            skipBlanks();
        }
    }

    // Reports the fault at the current position; always false, so that the scan stops.
    bool fault() {
        // A byte offset into the whole text, so a leading byte order mark counts towards it.
        const auto position = static_cast<std::size_t>(at_ - begin_);
        const auto error =
            nlohmann::detail::parse_error::create(101, position, "syntax error", nullptr);
        faulted_ = true;
        faultAnswer_ = handler_.parse_error(position, std::string(), error);
        return false;
    }

    void skipBlanks() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
    }

    // A member's name, its colon and the blanks before its value. False after a fault or a
    // refusal.
    bool member() {
        if (at_ == end_ || *at_ != '"') return fault();
        ++at_;
        if (!string()) return fault();
        if (!handler_.key(buffer_)) return false;
        skipBlanks();
        if (at_ == end_ || *at_ != ':') return fault();
        ++at_;
        skipBlanks();
        return true;
    }

    bool literal(std::string_view word) {
        // The length is compared first so that the view never reaches past the end. What follows
        // the word is not looked at here: truex passes as true, and the x is then a fault in the
        // loop after the value.
        if (static_cast<std::size_t>(end_ - at_) < word.size() ||
            std::string_view(reinterpret_cast<const char*>(at_), word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    static int hexDigit(unsigned char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u", or -1.
    long codeUnit() {
        // The cursor moves only once all four digits are good. For 00e9 the value goes 0, 0, 14,
        // 14 * 16 + 9 = 233.
        if (end_ - at_ < 4) return -1;
        long value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigit(at_[i]);
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        at_ += 4;
        return value;
    }

    // Expects a code point of at most 0x10FFFF that is no surrogate, which the escape handling in
    // string ensures. For 0x20AC the three-byte branch gives E2 82 AC.
    void append(unsigned long codePoint) {
        if (codePoint < 0x80) {
            buffer_.push_back(static_cast<char>(codePoint));
        } else if (codePoint < 0x800) {
            buffer_.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
            buffer_.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else if (codePoint < 0x10000) {
            buffer_.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
            buffer_.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            buffer_.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else {
            buffer_.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
            buffer_.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
            buffer_.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            buffer_.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        }
    }

    // The length of the well-formed UTF-8 sequence that starts at a byte of 0x80 or more, or 0.
    std::size_t multibyte() const {
        // Tests the length before the byte, so a sequence cut off by the end of the text counts as
        // malformed instead of being read past.
        const auto in = [this](std::size_t offset, unsigned char low, unsigned char high) {
            return end_ - at_ > static_cast<std::ptrdiff_t>(offset) && at_[offset] >= low &&
                   at_[offset] <= high;
        };
        const unsigned char lead = *at_;
        // The narrowed ranges of the second byte exclude what continuation bytes alone would let
        // through: overlong forms after E0 and F0, surrogates after ED, and values above 0x10FFFF
        // after F4. C0, C1 and F5 upwards match no branch and give 0.
        if (lead >= 0xC2 && lead <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
        if (lead == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
        if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
            return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
        if (lead == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
        if (lead == 0xF0)
            return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        if (lead >= 0xF1 && lead <= 0xF3)
            return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        if (lead == 0xF4)
            return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        return 0;
    }

    // The rest of a string after its opening quote, decoded into buffer_; false for a fault.
    bool string() {
        buffer_.clear();
        for (;;) {
            // Plain ASCII is measured first and appended in one call. The run may be empty, for
            // instance between two escapes.
            const unsigned char* run = at_;
            while (at_ != end_ && *at_ >= 0x20 && *at_ < 0x80 && *at_ != '"' && *at_ != '\\') ++at_;
            buffer_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at_ - run));
            if (at_ == end_) return false;
            const unsigned char c = *at_;
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const std::size_t length = multibyte();
                if (length == 0) return false;
                buffer_.append(reinterpret_cast<const char*>(at_), length);
                at_ += length;
                continue;
            }
            // A backslash.
            ++at_;
            if (at_ == end_) return false;
            // The cursor steps past the escape letter before it is judged, so an unknown escape is
            // reported one byte after that letter.
            switch (*at_++) {
                case '"':
                    buffer_.push_back('"');
                    break;
                case '\\':
                    buffer_.push_back('\\');
                    break;
                case '/':
                    buffer_.push_back('/');
                    break;
                case 'b':
                    buffer_.push_back('\b');
                    break;
                case 'f':
                    buffer_.push_back('\f');
                    break;
                case 'n':
                    buffer_.push_back('\n');
                    break;
                case 'r':
                    buffer_.push_back('\r');
                    break;
                case 't':
                    buffer_.push_back('\t');
                    break;
                case 'u': {
                    const long first = codeUnit();
                    if (first < 0) return false;
                    if (first >= 0xD800 && first <= 0xDBFF) {
                        if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
                        at_ += 2;
                        const long second = codeUnit();
                        if (second < 0xDC00 || second > 0xDFFF) return false;
                        append(0x10000 + ((static_cast<unsigned long>(first) - 0xD800) << 10) +
                               (static_cast<unsigned long>(second) - 0xDC00));
                    } else if (first >= 0xDC00 && first <= 0xDFFF) {
                        return false;
                    } else {
                        append(static_cast<unsigned long>(first));
                    }
                    break;
                }
                default:
                    return false;
            }
        }
    }

    static bool isDigit(const unsigned char* at, const unsigned char* end) {
        return at != end && *at >= '0' && *at <= '9';
    }

    // A number: 1 when the handler took it, 0 when it refused it, -1 for a fault. Integers that
    // do not fit 64 bits are read as floating point, and a float beyond the double range is a
    // fault, as in the library.
    int number() {
        const unsigned char* start = at_;
        bool negative = false;
        bool integral = true;
        if (*at_ == '-') {
            negative = true;
            ++at_;
        }
        if (!isDigit(at_, end_)) return -1;
        // A leading zero ends the integer part, so 01 is read as 0 and the 1 is then a fault after
        // the value.
        if (*at_ == '0') {
            ++at_;
        } else {
            while (isDigit(at_, end_)) ++at_;
        }
        if (at_ != end_ && *at_ == '.') {
            integral = false;
            ++at_;
            if (!isDigit(at_, end_)) return -1;
            while (isDigit(at_, end_)) ++at_;
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            integral = false;
            ++at_;
            if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
            if (!isDigit(at_, end_)) return -1;
            while (isDigit(at_, end_)) ++at_;
        }
        // The conversions below need a terminated string, which a view does not promise.
        token_.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(at_ - start));
        char* stop = nullptr;
        if (integral) {
            // The conversions set errno on overflow but never clear it, so an old value would send
            // a fitting integer to the floating-point path. 18446744073709551615 is still reported
            // as unsigned; one more overflows and is read as a double.
            errno = 0;
            if (negative) {
                const long long value = std::strtoll(token_.c_str(), &stop, 10);
                if (errno == 0) return handler_.number_integer(value) ? 1 : 0;
            } else {
                const unsigned long long value = std::strtoull(token_.c_str(), &stop, 10);
                if (errno == 0) return handler_.number_unsigned(value) ? 1 : 0;
            }
        }
        const double value = std::strtod(token_.c_str(), &stop);
        // 1e400 becomes infinite and is a fault, reported at the number's first byte because the
        // cursor goes back. A value too small for a double stays finite and is accepted.
        if (!std::isfinite(value)) {
            at_ = start;
            return -1;
        }
        return handler_.number_float(value, token_) ? 1 : 0;
    }

    // Declared before begin_ and end_ because the constructor computes both from it, and members
    // are initialised in declaration order. All three point into the caller's text, which must
    // outlive the scan.
    const unsigned char* at_;
    const unsigned char* begin_;
    const unsigned char* end_;
    Handler& handler_;
    // Passed to the handler as a mutable reference, so it may be moved from; string clears it
    // before each use.
    std::string buffer_;
    std::string token_;
    bool faulted_ = false;
    bool faultAnswer_ = false;
};

}  // namespace

bool scanJson(std::string_view text, Handler& handler) {
    return Scanner(text, handler).run();
}

}  // namespace drivlet
