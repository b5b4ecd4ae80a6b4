// /proc/<pid>/stat as text: any text is read without harm, and the running applications' start
// time agrees with the record's. A record the kernel could write, around a command name of any
// bytes (line breaks, spaces and parentheses among them), reads back its state and start time.
#include <string>

#include "fuzz/fuzz_input.hpp"
#include "platform/desktop/live_running_applications.hpp"
#include "platform/processes/process_stat.hpp"

using namespace drivlet;

namespace {

void agree(std::string_view text) {
    const auto stat = platform::processStatFromText(text);
    const auto ticks = platform::LiveRunningApplications::startTicks(text);
    if (!stat) {
        fuzz::require(!ticks, "no record, no start time");
        return;
    }
    const bool ended = stat->state == 'Z' || stat->state == 'X';
    fuzz::require(
        ticks == (ended ? std::nullopt : std::optional<unsigned long long>(stat->startTicks)),
        "the running applications read the record's start time");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    agree(input);

    // The first nine bytes choose the state and the start time; the rest, up to a NUL, is the
    // command name, which the kernel keeps to 15 bytes (longer ones are read alike).
    if (size < 9) return 0;
    const char state = static_cast<char>(data[0]);
    if (state == ' ' || state == '\n' || state == ')') return 0;
    std::uint64_t start = 0;
    for (int i = 1; i < 9; ++i) start = (start << 8) | data[i];
    std::string name(input.substr(9));
    name = name.substr(0, name.find('\0'));
    std::string record = "4242 (" + name + ") " + state;
    for (int field = 4; field <= 52; ++field)
        record += " " + std::to_string(field == 22 ? start : static_cast<std::uint64_t>(field));
    record += "\n";
    const auto stat = platform::processStatFromText(record);
    fuzz::require(stat && stat->state == state && stat->startTicks == start,
                  "a record reads back its state and start time");
    agree(record);
    return 0;
}
