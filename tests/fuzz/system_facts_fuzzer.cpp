// The report's system facts from the system's own files and values: an os-release file, a
// kernel release, a kernel variable's bytes and the firmware's product name. What is read is
// text without line breaks that the report can show; a name written as the os-release format
// quotes it reads back as itself, and so do the numbers of a kernel release.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/text.hpp"
#include "fuzz/fuzz_input.hpp"
#include "platform/facts/sysctl.hpp"
#include "platform/facts/system_facts.hpp"
#include "support/temporary_folder.hpp"

using namespace drivlet;

namespace {

namespace fs = std::filesystem;

// One scratch root for the whole run, its product name file rewritten for every input; it goes
// when the run ends.
const fs::path& scratchRoot() {
    static const drivlet::testing::TemporaryFolder root("drivlet-system-facts");
    [[maybe_unused]] static const bool made =
        fs::create_directories(root.path() / "sys/class/dmi/id");
    return root.path();
}

void productName(std::string_view bytes) {
    const std::string file = (scratchRoot() / "sys/class/dmi/id/product_name").string();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    fuzz::require(fd >= 0, "the scratch file opens");
    fuzz::require(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
                  "the input is written");
    ::close(fd);
    const auto name = platform::LiveSystemFacts(scratchRoot().string()).productName();
    if (name) {
        fuzz::require(!name->empty() && name->find('\n') == std::string::npos,
                      "a product name is one line");
        fuzz::require(bytes.substr(0, bytes.find('\n')).find(*name) != std::string_view::npos,
                      "a product name comes from the first line");
    }
}

void distribution(std::string_view text) {
    if (const auto name = platform::distributionFromOsRelease(text))
        fuzz::require(!name->empty() && name->find('\n') == std::string::npos,
                      "a distribution is one line");
    // PRETTY_NAME written in double quotes with the format's escapes.
    const std::string name(text.substr(0, text.find('\n')));
    if (drivlet::text::trimmed(name).empty()) return;
    std::string line = "PRETTY_NAME=\"";
    for (const char c : name) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') line += '\\';
        line += c;
    }
    line += "\"\n";
    fuzz::require(platform::distributionFromOsRelease(line) == name,
                  "a quoted name reads back as itself");
}

void release(const std::uint8_t* data, std::size_t size, std::string_view rest) {
    platform::OperatingSystemVersion version;
    long long* numbers[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        std::uint32_t value = 0;
        for (std::size_t j = 0; j < 4; ++j)
            value = value << 8 | (4 * i + j < size ? data[4 * i + j] : 0);
        *numbers[i] = value;
    }
    // A suffix the release may carry: anything that starts with neither a digit nor a ".".
    std::string suffix(rest);
    if (!suffix.empty() && (suffix[0] == '.' || (suffix[0] >= '0' && suffix[0] <= '9')))
        suffix.insert(0, "-");
    const std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) +
                             "." + std::to_string(version.patch) + suffix;
    fuzz::require(platform::operatingSystemVersionFromRelease(text) == version,
                  "a release reads back its numbers");
    (void)platform::operatingSystemVersionFromRelease(rest);
}

void kernelVariable(std::string_view bytes) {
    const auto text = platform::sysctlStringFromBytes(std::string(bytes));
    if (!text) return;
    fuzz::require(drivlet::text::isValidUtf8(*text), "a kernel variable reads as UTF-8");
    fuzz::require(text->find('\0') == std::string::npos, "a kernel variable stops at its NUL");
    const std::string_view before = bytes.substr(0, bytes.find('\0'));
    if (drivlet::text::isValidUtf8(before))
        fuzz::require(*text == before, "UTF-8 before the NUL is kept as it is");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    distribution(input);
    release(data, size, input.substr(std::min<std::size_t>(12, size)));
    kernelVariable(input);
    productName(input);
    return 0;
}
