/*
 * Turns control requests and responses into single JSON lines and back. Requests pass through a
 * Json tree in both directions, while responses are written directly as text and read from parser
 * events. When reading, scanJson drives the handlers of ResponseReader, which track their place
 * with a stack of frames and the current key, fill slots, and judge share and error objects as
 * they close; finish then judges the whole. When writing, the size is estimated first and the
 * members are appended in sorted order. A bad request comes back as a ControlError value, whereas
 * an unreadable response is thrown as one.
 */
#include "control/wire/control_codec.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "control/wire/control_json_scanner.hpp"

namespace drivlet {

namespace {

using json::Json;

ControlError badRequest(std::string message) {
    return ControlError(ControlErrorCode::badRequest, std::move(message));
}

// Syntax errors and wrongly shaped members share this one message; the text of the JsonError is
// not passed on.
ControlError malformedRequest() {
    return badRequest("Malformed request.");
}

// A number of any JSON form (integer or not); none when absent or null.
std::optional<double> optionalNumber(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    // A present value of another kind, such as the string "5", is refused rather than read as
    // none, so a mistyped timeout cannot silently become no timeout.
    if (!it->is_number()) throw json::JsonError("The data couldn't be read.");
    return it->get<double>();
}

// Checks only the kinds of the members and the command word. Whether the schema is supported, the
// share is named and the timeout is in range is decided by decodeRequest, which also catches the
// JsonError thrown here.
ControlRequest requestFromJson(const Json& object) {
    ControlRequest request;
    request.schema = json::requireInteger(object, "schema");
    const auto command = controlCommandFromString(json::requireString(object, "command"));
    if (!command) throw json::JsonError("The data couldn't be read.");
    request.command = *command;
    request.share = json::optionalString(object, "share");
    request.timeout = optionalNumber(object, "timeout");
    request.wait = json::optionalBool(object, "wait");
    return request;
}

// Reads a response line straight from the parser's events into a ControlResponse. A status
// reply for a thousand shares is a quarter of a megabyte; building the whole tree first cost
// more than the rest of the tool's work. It accepts and refuses what the tree reading did: the
// parser is the same, a key given twice counts with its last value, null counts as absent,
// unknown keys are skipped whatever they hold.
class ResponseReader final : public nlohmann::json_sax<Json> {
  public:
    // The response, or none when the text or its shape is unreadable.
    static std::optional<ControlResponse> read(std::string_view bytes,
                                               ControlCodec::ShareList shareList) {
        // Each line needs a new reader, because nothing resets the frames and slots after a parse.
        ResponseReader reader;
        reader.keepShares_ = shareList == ControlCodec::ShareList::keep;
        // Well-formed text is not enough: [] scans without a syntax error but never closes a
        // response object, so done_ stays false.
        if (!scanJson(bytes, reader) || !reader.done_) {
            return std::nullopt;
        }
        return reader.finish();
    }

    // The value handlers return true even when the value has the wrong kind. Stopping there would
    // be too early, since the same key may come again with a usable value, and the last one
    // counts.
    bool null() override {
        value(nullptr);
        return true;
    }
    bool boolean(bool given) override {
        value(given);
        return true;
    }
    bool number_integer(number_integer_t given) override {
        value(given);
        return true;
    }
    bool number_unsigned(number_unsigned_t given) override {
        value(given);
        return true;
    }
    bool number_float(number_float_t given, const string_t&) override {
        value(given);
        return true;
    }
    // The text arrives by mutable reference, so it is moved on through value into its slot instead
    // of being copied.
    bool string(string_t& given) override {
        value(std::move(given));
        return true;
    }
    // JSON text has no binary values; false would end the parse.
    bool binary(binary_t&) override { return false; }

    // An object is accepted in four places: as the whole text, under "share" or "error" in the
    // response, and as an element of the share list. Anywhere else it is handed to misplaced.
    bool start_object(std::size_t) override {
        switch (top()) {
            case Frame::root:
                frames_.push_back(Frame::response);
                return true;
            case Frame::response:
                if (field_ == Field::share) {
                    openShare(Frame::share);
                    return true;
                }
                if (field_ == Field::error) {
                    // Starts from empty slots, so that a repeated "error" key takes nothing over
                    // from the earlier object. The state set next is provisional; closeError
                    // settles it.
                    error_ = {};
                    errorState_ = State::value;
                    frames_.push_back(Frame::error);
                    return true;
                }
                break;
            case Frame::shareList:
                // Elements have no key of their own, so the frame alone decides here and field_ is
                // not consulted.
                openShare(Frame::listedShare);
                return true;
            default:
                break;
        }
        misplaced();
        return true;
    }

    bool end_object() override {
        // The frame is popped before the object is judged, which is why closeShare is told which
        // kind of share has closed.
        const Frame closed = frames_.back();
        frames_.pop_back();
        // A skipped object holds nothing to judge; it only lowers the depth again.
        if (closed == Frame::skip) {
            --skipping_;
            return true;
        }
        // Required members can be checked only now, since any key may still arrive, or be
        // repeated, until the object closes.
        if (closed == Frame::share || closed == Frame::listedShare) closeShare(closed);
        if (closed == Frame::error) closeError();
        if (closed == Frame::response) done_ = true;
        return true;
    }

    bool start_array(std::size_t) override {
        if (top() == Frame::response && field_ == Field::shares) {
            // Emptied so that a repeated "shares" key replaces the earlier list instead of adding
            // to it. The state also returns to usable, even if the earlier list was bad.
            shares_.clear();
            sharesState_ = State::value;
            frames_.push_back(Frame::shareList);
            return true;
        }
        if (top() == Frame::error && field_ == Field::candidates) {
            error_.candidates.clear();
            error_.candidatesState = State::value;
            frames_.push_back(Frame::candidateList);
            return true;
        }
        misplaced();
        return true;
    }

    bool end_array() override {
        // Share and candidate lists need no check on closing, because each element was judged when
        // it arrived.
        if (frames_.back() == Frame::skip) --skipping_;
        frames_.pop_back();
        return true;
    }

    bool key(string_t& name) override {
        // Keys inside a skipped container are not looked up, so an "ok" within an unknown object
        // cannot reach ok_.
        if (skipping_ > 0) return true;
        field_ = fieldNamed(top(), name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Ends the parse. The position and message are dropped, since read reports a failure only
        // as none.
        return false;
    }

  private:
    // Where the parser is: the object or array whose members arrive now.
    enum class Frame { root, response, shareList, listedShare, share, error, candidateList, skip };
    // One list serves all frames, and fieldNamed picks the table by frame. The key "share"
    // therefore means Field::share in the response but Field::shareName inside a share status.
    enum class Field {
        other,
        // the response
        schema,
        ok,
        result,
        appVersion,
        mountStatusError,
        shares,
        share,
        error,
        // a share status
        id,
        name,
        server,
        shareName,
        state,
        mounted,
        mountPath,
        autoReconnect,
        retryAt,
        attentionReason,
        enabled,
        lastError,
        // an error
        code,
        message,
        reason,
        candidates,
    };
    // What the last value of a key was: absent (or null), usable, or of the wrong kind.
    enum class State { absent, value, invalid };

    // The last value seen for one key. Each change replaces state and value together, which is how
    // the last of several equal keys wins: "ok":1 followed by "ok":true first makes the slot
    // invalid and then leaves it usable with true.
    template <class T>
    struct Slot {
        State state = State::absent;
        T value{};
        void set(T given) {
            state = State::value;
            value = std::move(given);
        }
        void clear() {
            state = State::absent;
            value = T{};
        }
        void invalidate() {
            state = State::invalid;
            value = T{};
        }
        // Null clears a slot, so a required member given as null fails just like a missing one.
        bool required() const { return state == State::value; }
        // Absent and null both pass; only a value of the wrong kind fails.
        bool optional() const { return state != State::invalid; }
    };

    // One set is enough for the single share and the listed ones, because a share cannot be nested
    // in another: an object inside a share is skipped.
    struct ShareSlots {
        Slot<std::string> id, name, server, share, state, mountPath, retryAt, attentionReason,
            lastError;
        Slot<bool> mounted, autoReconnect, enabled;
    };

    // The candidates keep a separate state because their list is filled element by element rather
    // than set in one go.
    struct ErrorSlots {
        Slot<std::string> code, message, reason;
        State candidatesState = State::absent;
        std::vector<std::string> candidates;
    };

    // Names are compared byte for byte. An unknown one gives Field::other, which the value
    // functions ignore, so keys this reader does not know do no harm.
    static Field fieldNamed(Frame frame, std::string_view name) {
        static const std::pair<std::string_view, Field> response[] = {
            {"schema", Field::schema},
            {"ok", Field::ok},
            {"result", Field::result},
            {"app_version", Field::appVersion},
            {"mount_status_error", Field::mountStatusError},
            {"shares", Field::shares},
            {"share", Field::share},
            {"error", Field::error},
        };
        static const std::pair<std::string_view, Field> share[] = {
            {"id", Field::id},
            {"name", Field::name},
            {"server", Field::server},
            {"share", Field::shareName},
            {"state", Field::state},
            {"mounted", Field::mounted},
            {"mount_path", Field::mountPath},
            {"auto_reconnect", Field::autoReconnect},
            {"retry_at", Field::retryAt},
            {"attention_reason", Field::attentionReason},
            {"enabled", Field::enabled},
            {"last_error", Field::lastError},
        };
        static const std::pair<std::string_view, Field> error[] = {
            {"code", Field::code},
            {"message", Field::message},
            {"reason", Field::reason},
            {"candidates", Field::candidates},
        };
        const auto find = [name](const auto& table) {
            for (const auto& [key, field] : table) {
                if (key == name) return field;
            }
            return Field::other;
        };
        switch (frame) {
            case Frame::response:
                return find(response);
            case Frame::share:
            case Frame::listedShare:
                return find(share);
            case Frame::error:
                return find(error);
            default:
                return Field::other;
        }
    }

    // Skip frames lie only at the top of the stack and skipping_ is their number, so a positive
    // count and a skip frame at the back mean the same thing.
    Frame top() const { return skipping_ > 0 ? Frame::skip : frames_.back(); }

    // An object or array where the shape allows none: the key it belongs to becomes unreadable
    // (unless unknown) and its contents are skipped.
    void misplaced() {
        // Only the outermost misplaced container is charged to its key. For "name":[[1]] the first
        // bracket makes the name unreadable and sets the depth to 1, the second only raises it to
        // 2, and the 1 is ignored; the closing brackets bring it back to 0.
        if (skipping_ == 0) wrongKind();
        ++skipping_;
        frames_.push_back(Frame::skip);
    }

    // The value of the current key (or array element) has the wrong kind.
    void wrongKind() {
        switch (top()) {
            case Frame::root:
                rootInvalid_ = true;
                break;
            case Frame::response:
                // field_ still names the key the container belongs to, so the ordinary value
                // function marks the right slot. The null passed along is not looked at when wrong
                // is true.
                responseValue(nullptr, true);
                break;
            case Frame::shareList:
                sharesState_ = State::invalid;
                break;
            case Frame::share:
            case Frame::listedShare:
                shareValue(nullptr, true);
                break;
            case Frame::error:
                errorValue(nullptr, true);
                break;
            case Frame::candidateList:
                error_.candidatesState = State::invalid;
                break;
            case Frame::skip:
                break;
        }
    }

    // A scalar value at the current place.
    void value(Json given) {
        switch (top()) {
            case Frame::root:
                // The whole text is a single scalar. It counts as complete, and finish then
                // refuses it because of rootInvalid_.
                rootInvalid_ = true;
                done_ = true;
                break;
            case Frame::response:
                responseValue(std::move(given), false);
                break;
            case Frame::shareList:
                // Even null is refused as an element, although null given for the "shares" key
                // itself counts as absent.
                sharesState_ = State::invalid;
                break;
            case Frame::share:
            case Frame::listedShare:
                shareValue(std::move(given), false);
                break;
            case Frame::error:
                errorValue(std::move(given), false);
                break;
            case Frame::candidateList:
                if (given.is_string()) {
                    error_.candidates.push_back(std::move(given.get_ref<std::string&>()));
                } else {
                    // Later strings in the same list are still collected but do not make the state
                    // usable again.
                    error_.candidatesState = State::invalid;
                }
                break;
            case Frame::skip:
                break;
        }
    }

    // Sets a text slot from a scalar: null clears it, a string sets it, anything else (or a
    // container, `wrong`) makes it unreadable.
    static void text(Slot<std::string>& slot, Json& given, bool wrong) {
        if (wrong) return slot.invalidate();
        if (given.is_null()) return slot.clear();
        if (!given.is_string()) return slot.invalidate();
        slot.set(std::move(given.get_ref<std::string&>()));
    }

    // Strict about kind: 0, 1 and "true" are not taken for booleans and make the slot unreadable.
    static void flag(Slot<bool>& slot, const Json& given, bool wrong) {
        if (wrong) return slot.invalidate();
        if (given.is_null()) return slot.clear();
        if (!given.is_boolean()) return slot.invalidate();
        slot.set(given.get<bool>());
    }

    void responseValue(Json given, bool wrong) {
        switch (field_) {
            case Field::schema:
                if (wrong) return schema_.invalidate();
                if (given.is_null()) return schema_.clear();
                // A refused number must not throw through the parser; the slot becomes invalid
                // instead, so that a later "schema" key can still replace it. Whether the number
                // is a known schema is not judged here.
                try {
                    schema_.set(json::asInteger(given, std::numeric_limits<std::int64_t>::min(),
                                                std::numeric_limits<std::int64_t>::max()));
                } catch (const json::JsonError&) {
                    schema_.invalidate();
                }
                return;
            case Field::ok:
                return flag(ok_, given, wrong);
            case Field::result:
                return text(result_, given, wrong);
            case Field::appVersion:
                return text(appVersion_, given, wrong);
            case Field::mountStatusError:
                return text(mountStatusError_, given, wrong);
            case Field::shares:
                // An array comes in through start_array, so what reaches this point is null,
                // another scalar or a misplaced object. Null makes the list absent and the rest
                // make it invalid; either way the entries of an earlier list are dropped.
                shares_.clear();
                sharesState_ = wrong || !given.is_null() ? State::invalid : State::absent;
                return;
            case Field::share:
                // share_ may still hold an earlier share, which is harmless because finish reads
                // it only while the state is value. The error below works the same way.
                shareState_ = wrong || !given.is_null() ? State::invalid : State::absent;
                return;
            case Field::error:
                errorState_ = wrong || !given.is_null() ? State::invalid : State::absent;
                return;
            default:
                return;
        }
    }

    void openShare(Frame frame) {
        // Clears what the previous share left, including slots emptied by a move, so that no
        // member leaks from one list entry into the next.
        current_ = {};
        frames_.push_back(frame);
    }

    void shareValue(Json given, bool wrong) {
        ShareSlots& s = current_;
        switch (field_) {
            case Field::id:
                return text(s.id, given, wrong);
            case Field::name:
                return text(s.name, given, wrong);
            case Field::server:
                return text(s.server, given, wrong);
            case Field::shareName:
                return text(s.share, given, wrong);
            case Field::state:
                return text(s.state, given, wrong);
            case Field::mountPath:
                return text(s.mountPath, given, wrong);
            case Field::retryAt:
                return text(s.retryAt, given, wrong);
            case Field::attentionReason:
                return text(s.attentionReason, given, wrong);
            case Field::lastError:
                return text(s.lastError, given, wrong);
            case Field::mounted:
                return flag(s.mounted, given, wrong);
            case Field::autoReconnect:
                return flag(s.autoReconnect, given, wrong);
            case Field::enabled:
                return flag(s.enabled, given, wrong);
            default:
                return;
        }
    }

    static std::optional<std::string> optionalValue(Slot<std::string>& slot) {
        // Callers have already refused invalid slots, so none here means absent or null. The text
        // is moved out, which makes this good for one call per slot.
        if (slot.state != State::value) return std::nullopt;
        return std::move(slot.value);
    }

    // The share status the slots hold, or none when one is missing or unreadable.
    std::optional<ControlShareStatus> builtShare() {
        ShareSlots& s = current_;
        // One missing or unreadable member spoils the whole status; there are no partial results.
        for (const Slot<std::string>* required : {&s.id, &s.name, &s.server, &s.share, &s.state}) {
            if (!required->required()) return std::nullopt;
        }
        for (const Slot<bool>* required : {&s.mounted, &s.autoReconnect, &s.enabled}) {
            if (!required->required()) return std::nullopt;
        }
        for (const Slot<std::string>* optional :
             {&s.mountPath, &s.retryAt, &s.attentionReason, &s.lastError}) {
            if (!optional->optional()) return std::nullopt;
        }
        ControlShareStatus status;
        // Being a string is not enough for this member. Text that parseIso8601 cannot read makes
        // the share unreadable instead of dropping the retry time.
        if (s.retryAt.state == State::value) {
            status.retryAt = parseIso8601(s.retryAt.value);
            if (!status.retryAt) return std::nullopt;
        }
        // The slots are emptied from here on, which is why all checks come first and builtShare
        // runs once per share.
        status.id = std::move(s.id.value);
        status.name = std::move(s.name.value);
        status.server = std::move(s.server.value);
        status.share = std::move(s.share.value);
        status.state = std::move(s.state.value);
        status.mounted = s.mounted.value;
        status.mountPath = optionalValue(s.mountPath);
        status.autoReconnect = s.autoReconnect.value;
        status.attentionReason = optionalValue(s.attentionReason);
        status.enabled = s.enabled.value;
        status.lastError = optionalValue(s.lastError);
        return status;
    }

    void closeShare(Frame frame) {
        std::optional<ControlShareStatus> status = builtShare();
        if (frame == Frame::share) {
            // A bad share also overwrites an earlier good one, keeping to the rule that the last
            // value counts.
            share_ = std::move(status);
            shareState_ = share_ ? State::value : State::invalid;
        } else if (!status) {
            // One bad entry makes the whole list unreadable, and good entries after it do not
            // repair that.
            sharesState_ = State::invalid;
        } else if (sharesState_ == State::value && keepShares_) {
            // Without keepShares_ an entry is still checked in full and then dropped. The response
            // then carries an empty list, not an absent one, so the caller can still tell that
            // shares were sent.
            shares_.push_back(std::move(*status));
        }
    }

    void errorValue(Json given, bool wrong) {
        switch (field_) {
            case Field::code:
                return text(error_.code, given, wrong);
            case Field::message:
                return text(error_.message, given, wrong);
            case Field::reason:
                return text(error_.reason, given, wrong);
            case Field::candidates:
                // Handled like "shares" in the response: null means absent, and any other value
                // that is not an array is invalid.
                error_.candidates.clear();
                error_.candidatesState = wrong || !given.is_null() ? State::invalid : State::absent;
                return;
            default:
                return;
        }
    }

    // Settles the provisional state set when the object opened. An error needs a known code and a
    // message; the reason and the candidates may be missing but not of the wrong kind.
    void closeError() {
        std::optional<ControlErrorCode> code;
        // A code word that controlErrorCodeFromString does not know leaves this empty, which makes
        // the error, and with it the whole response, unreadable.
        if (error_.code.required()) code = controlErrorCodeFromString(error_.code.value);
        if (!code || !error_.message.required() || !error_.reason.optional() ||
            error_.candidatesState == State::invalid) {
            errorState_ = State::invalid;
            return;
        }
        std::optional<std::vector<std::string>> candidates;
        // An empty list stays different from none: [] gives an engaged, empty vector, while null
        // or a missing key gives no vector.
        if (error_.candidatesState == State::value) candidates = std::move(error_.candidates);
        parsedError_.emplace(*code, std::move(error_.message.value), optionalValue(error_.reason),
                             std::move(candidates));
        errorState_ = State::value;
    }

    // Runs once, after a complete parse, and moves the collected values out. Only schema and ok
    // must be present; the other members may be absent, but an invalid one refuses the whole
    // response.
    std::optional<ControlResponse> finish() {
        if (rootInvalid_ || !schema_.required() || !ok_.required() || !result_.optional() ||
            !appVersion_.optional() || !mountStatusError_.optional() ||
            sharesState_ == State::invalid || shareState_ == State::invalid ||
            errorState_ == State::invalid) {
            return std::nullopt;
        }
        ControlResponse response;
        response.schema = schema_.value;
        response.ok = ok_.value;
        if (result_.state == State::value) {
            response.result = controlResultFromString(result_.value);
            // A missing or null result is fine, but a word that is not a known result is refused.
            if (!response.result) return std::nullopt;
        }
        response.appVersion = optionalValue(appVersion_);
        response.mountStatusError = optionalValue(mountStatusError_);
        // Set whenever the key held a good array, even an empty one, so "no shares" and "not a
        // status reply" stay distinct.
        if (sharesState_ == State::value) response.shares = std::move(shares_);
        if (shareState_ == State::value) response.share = std::move(share_);
        if (errorState_ == State::value) response.error = std::move(parsedError_);
        return response;
    }

    // The root frame at the bottom is never popped, because the parser pairs each end with a
    // start; back() is therefore valid in every handler.
    std::vector<Frame> frames_{Frame::root};
    bool keepShares_ = true;
    int skipping_ = 0;
    // The key read last, at any depth. After a nested object closes it is stale until the next
    // key, but no value can come in between.
    Field field_ = Field::other;
    bool done_ = false;
    bool rootInvalid_ = false;

    Slot<std::int64_t> schema_;
    Slot<bool> ok_;
    Slot<std::string> result_, appVersion_, mountStatusError_;
    State sharesState_ = State::absent;
    std::vector<ControlShareStatus> shares_;
    State shareState_ = State::absent;
    std::optional<ControlShareStatus> share_;
    State errorState_ = State::absent;
    ErrorSlots error_;
    std::optional<ControlError> parsedError_;
    ShareSlots current_;
};

// Writes a response in exactly the form json::dump gives its tree: keys in byte order (each
// caller below writes them so), no blanks, text as UTF-8 with only '"', '\\' and the C0
// controls escaped (\b \t \n \f \r, else \u00xx), and the same refusal of text that is not
// UTF-8.
class ResponseWriter {
  public:
    explicit ResponseWriter(std::size_t expectedBytes) { out_.reserve(expectedBytes); }

    void open() { out_ += '{'; }
    void close() { out_ += '}'; }
    void raw(char c) { out_ += c; }
    void null() { out_ += "null"; }
    void boolean(bool value) { out_ += value ? "true" : "false"; }
    void integer(std::int64_t value) { out_ += std::to_string(value); }

    // The next key; a comma first unless it opens its object.
    void key(std::string_view name) {
        // The last byte shows whether the object has just been opened. A text value that ends in
        // '{' does not mislead this, because its closing quote follows. open() must have been
        // called first, since back() needs a string that is not empty.
        if (out_.back() != '{') out_ += ',';
        out_ += '"';
        // Names are appended without escaping, so a key must not contain quotes, backslashes or
        // control characters.
        out_ += name;
        out_ += "\":";
    }

    void text(std::string_view value) {
        // Checked before anything of this value is appended. On a throw the buffer keeps the
        // unfinished response, so the writer must then be given up.
        if (!drivlet::text::isValidUtf8(value)) {
            throw json::JsonError(
                "The data couldn't be written because it isn't in the correct format.");
        }
        out_ += '"';
        // Start of the run not yet copied. Plain bytes are appended in runs, not singly: for a"b
        // the quote at index 1 flushes a, adds the escaped quote and moves the start to 2, and the
        // append after the loop adds b.
        std::size_t plain = 0;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Where char is signed, the bytes of a non-ASCII character would be negative, fall
            // below 0x20 and be escaped; the cast keeps them plain.
            const auto c = static_cast<unsigned char>(value[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            out_.append(value.substr(plain, i - plain));
            plain = i + 1;
            switch (c) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                default: {
                    static constexpr char digits[] = "0123456789abcdef";
                    out_ += "\\u00";
                    out_ += digits[c >> 4];
                    out_ += digits[c & 0xF];
                }
            }
        }
        out_.append(value.substr(plain));
        out_ += '"';
    }

    void optionalText(const std::optional<std::string>& value) {
        if (value) {
            text(*value);
        } else {
            null();
        }
    }

    // The four keys are written every time, with null for a missing list or reason, and the calls
    // must stay in byte order.
    void error(const ControlError& error) {
        open();
        key("candidates");
        if (const auto& candidates = error.candidates()) {
            raw('[');
            for (std::size_t i = 0; i < candidates->size(); ++i) {
                if (i > 0) raw(',');
                text((*candidates)[i]);
            }
            raw(']');
        } else {
            null();
        }
        key("code");
        text(toString(error.code()));
        key("message");
        text(error.message());
        key("reason");
        optionalText(error.reason());
        close();
    }

    void shareStatus(const ControlShareStatus& status) {
        open();
        key("attention_reason");
        optionalText(status.attentionReason);
        key("auto_reconnect");
        boolean(status.autoReconnect);
        key("enabled");
        boolean(status.enabled);
        key("id");
        text(status.id);
        key("last_error");
        optionalText(status.lastError);
        // "mount_path" comes before "mounted" because '_' (0x5F) sorts before 'e' (0x65). A new
        // key must be slotted in by byte value too, not by how it reads.
        key("mount_path");
        optionalText(status.mountPath);
        key("mounted");
        boolean(status.mounted);
        key("name");
        text(status.name);
        key("retry_at");
        if (status.retryAt) {
            text(formatIso8601(*status.retryAt));
        } else {
            null();
        }
        key("server");
        text(status.server);
        key("share");
        text(status.share);
        key("state");
        text(status.state);
        close();
    }

    // Moves the text out, so this has to be the last call on the writer.
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
};

// About how long the response's text is, so that it is written into one buffer: growing a
// quarter-megabyte text step by step copied it several times over.
std::size_t expectedBytes(const ControlResponse& response) {
    // Keys, punctuation and the fixed-length values of one share status, and of the rest.
    constexpr std::size_t kShareFrame = 256;
    // Both sizes are allowances, not limits. Escapes and error candidates are not counted, and if
    // the text outgrows the estimate the string simply grows.
    constexpr std::size_t kResponseFrame = 512;
    const auto length = [](const std::optional<std::string>& text) {
        return text ? text->size() : 0;
    };
    const auto shareBytes = [&](const ControlShareStatus& share) {
        return kShareFrame + share.id.size() + share.name.size() + share.server.size() +
               share.share.size() + share.state.size() + length(share.mountPath) +
               length(share.attentionReason) + length(share.lastError);
    };
    // A reply with one listed share whose texts add up to 100 bytes, and no version or error, is
    // estimated at 512 + 256 + 100 = 868 bytes.
    std::size_t bytes =
        kResponseFrame + length(response.appVersion) + length(response.mountStatusError);
    if (response.share) bytes += shareBytes(*response.share);
    if (response.shares) {
        for (const ControlShareStatus& share : *response.shares) bytes += shareBytes(share);
    }
    if (response.error)
        bytes += response.error->message().size() + length(response.error->reason());
    return bytes;
}

}  // namespace

std::string ControlEncoder::encode(const ControlRequest& request) const {
    Json object = Json::object();
    object["schema"] = request.schema;
    object["command"] = std::string(toString(request.command));
    // Unset members are left out rather than written as null; decodeRequest reads both forms
    // alike.
    if (request.share) object["share"] = *request.share;
    if (request.timeout) object["timeout"] = *request.timeout;
    if (request.wait) object["wait"] = *request.wait;
    return json::dump(object);
}

std::string ControlEncoder::encode(const ControlResponse& response) const {
    // Written straight to text: a status reply for a thousand shares is a quarter of a megabyte,
    // and building a tree for it first took longer than everything else the reply needs.
    ResponseWriter writer(expectedBytes(response));
    writer.open();
    // A status reply always shows these two; other replies only when they have a value.
    if (response.shares || response.appVersion) {
        writer.key("app_version");
        writer.optionalText(response.appVersion);
    }
    // "error", "ok", "result" and "schema" appear in every reply, with null standing for a missing
    // error or result. The blocks of this method follow the byte order of their keys, so they
    // cannot be rearranged freely.
    writer.key("error");
    if (response.error) {
        writer.error(*response.error);
    } else {
        writer.null();
    }
    if (response.shares || response.mountStatusError) {
        writer.key("mount_status_error");
        writer.optionalText(response.mountStatusError);
    }
    writer.key("ok");
    writer.boolean(response.ok);
    writer.key("result");
    if (response.result) {
        writer.text(toString(*response.result));
    } else {
        writer.null();
    }
    writer.key("schema");
    writer.integer(response.schema);
    // "share" goes before "shares", since a name sorts ahead of a longer one that begins with it.
    if (response.share) {
        writer.key("share");
        writer.shareStatus(*response.share);
    }
    if (response.shares) {
        writer.key("shares");
        writer.raw('[');
        bool first = true;
        for (const ControlShareStatus& share : *response.shares) {
            if (!first) writer.raw(',');
            first = false;
            writer.shareStatus(share);
        }
        writer.raw(']');
    }
    writer.close();
    return writer.take();
}

std::string ControlCodec::encodeLine(const ControlRequest& request) {
    return makeEncoder().encode(request) + "\n";
}

// The line feed marks the end of the message. It cannot occur earlier, because the writer adds no
// blanks and escapes line feeds inside text.
std::string ControlCodec::encodeLine(const ControlResponse& response) {
    return makeEncoder().encode(response) + "\n";
}

DecodedControlRequest ControlCodec::decodeRequest(std::string_view bytes) {
    // Tested before parsing, so an oversized request costs no tree. A request of exactly
    // maxRequestBytes is still accepted.
    if (bytes.size() > maxRequestBytes) return badRequest("Request too large.");
    Json object;
    std::int64_t schema = 0;
    try {
        object = json::parse(bytes);
        // Read ahead of the other members so that a request of another schema is told so, even
        // when its remaining members would not fit the shape expected here.
        schema = json::requireInteger(object, "schema");
    } catch (const json::JsonError&) {
        return malformedRequest();
    }
    if (schema != 1) return badRequest("Unsupported schema " + std::to_string(schema) + ".");
    ControlRequest request;
    try {
        request = requestFromJson(object);
    } catch (const json::JsonError&) {
        return malformedRequest();
    }
    // Only connect needs a target. A missing share, an empty one and one made of blanks are
    // treated alike; other commands are let through without one.
    if (request.command == ControlCommand::connect &&
        text::trimmed(request.share.value_or("")).empty()) {
        return badRequest("Connect needs a share ID or name.");
    }
    // Written so that NaN fails as well.
    if (request.timeout && !(*request.timeout >= 1 && *request.timeout <= 600)) {
        // Both ends are allowed: 1 and 600 pass, while 0.5 and 600.5 are refused. A request
        // without a timeout skips the test.
        return badRequest("Timeout must be between 1 and 600 seconds.");
    }
    return request;
}

ControlResponse ControlCodec::decodeResponse(std::string_view bytes, ShareList shareList) {
    std::optional<ControlResponse> response = ResponseReader::read(bytes, shareList);
    // Syntax errors, missing members and unknown words all end here, so callers have a single
    // failure to handle, and it carries the code appUnavailable.
    if (!response) {
        throw ControlError(ControlErrorCode::appUnavailable,
                           "Drivlet sent an unreadable response.");
    }
    return std::move(*response);
}

}  // namespace drivlet
