#pragma once
// One JSON text read in a single pass, each token handed to a SAX handler: the reader of the reply
// line that the tool decodes on every request. It accepts and rejects exactly the texts the JSON
// library's own SAX parser does and reports the same tokens in the same order, but copies string
// contents in runs rather than byte by byte, which made the library's parser most of the tool's
// work for a long status reply.

#include <string_view>

#include "base/json.hpp"

namespace drivlet {

// Whether the whole text is one JSON value (a UTF-8 byte order mark may lead, blanks may lead
// and trail, and a zero byte after the value ends the text) and the handler accepted every
// token. Stops at the first fault or refusal; the
// handler's parse_error is called for a fault, as the library does.
bool scanJson(std::string_view text, nlohmann::json_sax<json::Json>& handler);

}  // namespace drivlet
