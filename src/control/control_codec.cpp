/*
 * Turns control requests and responses into JSON text and back. Writing goes through
 * ControlEncoder, which builds one JSON object per message; encodeLine adds the line feed that
 * ends it. Reading goes through the helpers below, which throw json::JsonError when a field has
 * the wrong shape or an unknown name. The two decode methods catch that error: decodeRequest
 * returns a ControlError as a value, ready to be sent back, while decodeResponse throws one. The
 * keys are spelled out separately in the writing and the reading half, so a change to one needs
 * the same change in the other.
 */
#include "control/control_codec.hpp"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace drivlet {

namespace {

using json::Json;

// An empty optional becomes an explicit null, so the key stays in the object and a client finds
// the same set of keys whether or not there is a value.
Json optionalText(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// "code" and "message" always hold text; "reason" and "candidates" are null when the error has
// none. errorFromJson reads the same four keys.
Json errorJson(const ControlError& error) {
    Json object = Json::object();
    object["code"] = std::string(toString(error.code()));
    object["message"] = error.message();
    object["reason"] = optionalText(error.reason());
    object["candidates"] = error.candidates() ? Json(*error.candidates()) : Json(nullptr);
    return object;
}

Json shareStatusJson(const ControlShareStatus& status) {
    Json object = Json::object();
    object["id"] = status.id;
    object["name"] = status.name;
    object["server"] = status.server;
    object["share"] = status.share;
    object["state"] = status.state;
    object["mounted"] = status.mounted;
    object["mount_path"] = optionalText(status.mountPath);
    object["auto_reconnect"] = status.autoReconnect;
    // The time travels as ISO 8601 text, which shareStatusFromJson gives to parseIso8601 on the
    // other side.
    object["retry_at"] = status.retryAt ? Json(formatIso8601(*status.retryAt)) : Json(nullptr);
    object["attention_reason"] = optionalText(status.attentionReason);
    object["enabled"] = status.enabled;
    object["last_error"] = optionalText(status.lastError);
    return object;
}

ControlError badRequest(std::string message) {
    return ControlError(ControlErrorCode::badRequest, std::move(message));
}

// Both catch blocks of decodeRequest answer with this, so a client gets the same message for text
// that is not JSON and for a field of the wrong type.
ControlError malformedRequest() {
    return badRequest("Malformed request.");
}

// A number of any JSON form (integer or not); none when absent or null.
std::optional<double> optionalNumber(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    // A value of another type is an error, not an absent value: "timeout": "30" is refused, while
    // "timeout": null counts as not given.
    if (!it->is_number()) throw json::JsonError("The data couldn't be read.");
    return it->get<double>();
}

// Checks only the form of the fields and that the command is known. Limits on their values, such
// as the range of the timeout, are left to decodeRequest.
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

ControlError errorFromJson(const Json& object) {
    const auto code = controlErrorCodeFromString(json::requireString(object, "code"));
    // An unknown code fails the whole response, which decodeResponse then reports as
    // appUnavailable.
    if (!code) throw json::JsonError("The data couldn't be read.");
    std::optional<std::vector<std::string>> candidates;
    if (json::has(object, "candidates")) {
        candidates.emplace();
        for (const Json& candidate : json::requireArray(object["candidates"])) {
            candidates->push_back(json::asString(candidate));
        }
    }
    return ControlError(*code, json::requireString(object, "message"),
                        json::optionalString(object, "reason"), std::move(candidates));
}

// The state is kept as plain text and not compared with a list of known states, so a new state
// name passes through unchanged.
ControlShareStatus shareStatusFromJson(const Json& object) {
    ControlShareStatus status;
    status.id = json::requireString(object, "id");
    status.name = json::requireString(object, "name");
    status.server = json::requireString(object, "server");
    status.share = json::requireString(object, "share");
    status.state = json::requireString(object, "state");
    status.mounted = json::requireBool(object, "mounted");
    status.mountPath = json::optionalString(object, "mount_path");
    status.autoReconnect = json::requireBool(object, "auto_reconnect");
    if (const auto retryAt = json::optionalString(object, "retry_at")) {
        status.retryAt = parseIso8601(*retryAt);
        // Text that is present but is no valid time is an error; otherwise it would look the same
        // as a share with no retry planned.
        if (!status.retryAt) throw json::JsonError("The data couldn't be read.");
    }
    status.attentionReason = json::optionalString(object, "attention_reason");
    status.enabled = json::requireBool(object, "enabled");
    status.lastError = json::optionalString(object, "last_error");
    return status;
}

ControlResponse responseFromJson(const Json& object) {
    ControlResponse response;
    response.schema = json::requireInteger(object, "schema");
    response.ok = json::requireBool(object, "ok");
    if (const auto result = json::optionalString(object, "result")) {
        response.result = controlResultFromString(*result);
        if (!response.result) throw json::JsonError("The data couldn't be read.");
    }
    response.appVersion = json::optionalString(object, "app_version");
    response.mountStatusError = json::optionalString(object, "mount_status_error");
    if (json::has(object, "shares")) {
        // Made before the loop so that an empty array gives an empty list and not none. The
        // encoder takes a list, even an empty one, as the mark of a status reply.
        response.shares.emplace();
        for (const Json& share : json::requireArray(object["shares"])) {
            response.shares->push_back(shareStatusFromJson(json::requireObject(share)));
        }
    }
    if (json::has(object, "share")) {
        response.share = shareStatusFromJson(json::requireObject(object["share"]));
    }
    if (json::has(object, "error")) {
        response.error = errorFromJson(json::requireObject(object["error"]));
    }
    return response;
}

}  // namespace

// Unlike in a response, options without a value are left out here and not written as null;
// optionalNumber reads both forms as none.
std::string ControlEncoder::encode(const ControlRequest& request) const {
    Json object = Json::object();
    object["schema"] = request.schema;
    object["command"] = std::string(toString(request.command));
    if (request.share) object["share"] = *request.share;
    if (request.timeout) object["timeout"] = *request.timeout;
    if (request.wait) object["wait"] = *request.wait;
    return json::dump(object);
}

// "result" and "error" are in every reply, null when unset, while "shares" and "share" appear only
// when they have a value.
std::string ControlEncoder::encode(const ControlResponse& response) const {
    Json object = Json::object();
    object["schema"] = response.schema;
    object["ok"] = response.ok;
    object["result"] =
        response.result ? Json(std::string(toString(*response.result))) : Json(nullptr);
    // A status reply always shows these two; other replies only when they have a value.
    if (response.shares || response.appVersion) {
        // With shares but no version or mount error, both keys are written as null; with only a
        // version, "app_version" is written and "mount_status_error" is left out.
        object["app_version"] = optionalText(response.appVersion);
    }
    if (response.shares || response.mountStatusError) {
        object["mount_status_error"] = optionalText(response.mountStatusError);
    }
    if (response.shares) {
        Json shares = Json::array();
        for (const ControlShareStatus& share : *response.shares) {
            shares.push_back(shareStatusJson(share));
        }
        object["shares"] = std::move(shares);
    }
    if (response.share) object["share"] = shareStatusJson(*response.share);
    object["error"] = response.error ? errorJson(*response.error) : Json(nullptr);
    return json::dump(object);
}

// The server reads a request up to its first line feed, so the encoded text must not contain one
// itself.
std::string ControlCodec::encodeLine(const ControlRequest& request) {
    return makeEncoder().encode(request) + "\n";
}

std::string ControlCodec::encodeLine(const ControlResponse& response) {
    return makeEncoder().encode(response) + "\n";
}

// The checks run from coarse to fine: size, JSON syntax, schema, field types, then the values. The
// first that fails decides the error, and a request is returned only when all have passed.
DecodedControlRequest ControlCodec::decodeRequest(std::string_view bytes) {
    if (bytes.size() > maxRequestBytes) return badRequest("Request too large.");
    Json object;
    std::int64_t schema = 0;
    try {
        object = json::parse(bytes);
        // The schema is read on its own before the other fields, so a request of schema 2 with
        // fields unknown here is answered "Unsupported schema 2." and not "Malformed request."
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
    // A share of spaces alone counts as missing. Trimming serves this test only; the request keeps
    // the text as it was sent. Other commands may come without a share.
    if (request.command == ControlCommand::connect &&
        text::trimmed(request.share.value_or("")).empty()) {
        return badRequest("Connect needs a share ID or name.");
    }
    // Written so that NaN fails as well.
    if (request.timeout && !(*request.timeout >= 1 && *request.timeout <= 600)) {
        return badRequest("Timeout must be between 1 and 600 seconds.");
    }
    return request;
}

// Only an unreadable reply throws. An error that the app itself reports comes back in the
// response's error field, so callers must look there too.
ControlResponse ControlCodec::decodeResponse(std::string_view bytes) {
    try {
        return responseFromJson(json::requireObject(json::parse(bytes)));
    } catch (const json::JsonError&) {
        throw ControlError(ControlErrorCode::appUnavailable,
                           "Drivlet sent an unreadable response.");
    }
}

}  // namespace drivlet
