// The message a later copy of the application sends the running one: its URLs, one a line.
// Any message gives lines that are URLs a message could carry, and a message made of URLs gives
// back exactly those URLs.
#include <variant>

#include "app/shell/running_copy.hpp"
#include "fuzz/fuzz_input.hpp"

using namespace drivlet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    const std::vector<std::string> urls = messageLines(input);
    for (const std::string& url : urls)
        fuzz::require(!url.empty() && url.find('\n') == std::string::npos,
                      "a URL is one line that is not empty");
    // URLs without CR: each read from the message, so none holds a line feed.
    std::vector<std::string> sendable;
    for (const std::string& url : urls)
        if (url.find('\r') == std::string::npos) sendable.push_back(url);
    const auto message = handOverMessage(sendable);
    if (const auto* text = std::get_if<std::string>(&message)) {
        fuzz::require(messageLines(*text) == sendable, "the URLs sent are the URLs read");
    } else {
        fuzz::require(std::get<HandOver>(message) == HandOver::tooLong,
                      "URLs without line breaks are refused only for their length");
    }
    return 0;
}
