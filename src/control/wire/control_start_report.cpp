#include "control/wire/control_start_report.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

namespace drivlet {

namespace {

// The longest report kept: a few sentences.
constexpr std::size_t kLongestReport = 16384;

}  // namespace

StartReportWriter StartReportWriter::fromEnvironment() {
    const std::string variable(kStartReportVariable);
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) return StartReportWriter(platform::UniqueFd());
    const std::string_view text(value);
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    ::unsetenv(variable.c_str());
    struct stat status {};
    // Only a pipe beyond the standard streams: a stray number never makes this write elsewhere.
    if (error != std::errc() || end != text.data() + text.size() || fd <= STDERR_FILENO ||
        ::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) {
        return StartReportWriter(platform::UniqueFd());
    }
    // Opened again, the pipe has an open file of this process's own, which writes without
    // waiting whatever the inherited one does (and leaves the inherited one as it was). Opening
    // it fails when nobody reads it any more.
    const platform::UniqueFd inherited(fd);
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    return StartReportWriter(
        platform::UniqueFd(::open(own.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)));
}

void StartReportWriter::refused(std::string_view sentence) {
    if (!fd_.valid()) return;
    // A write of at most PIPE_BUF bytes goes into the pipe whole or not at all: the reader
    // never gets half a line, and a full pipe refuses it at once.
    std::string line(sentence.substr(0, PIPE_BUF - 1));
    if (line.size() < sentence.size()) {
        // Cut at the start of a character, not inside one.
        while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80)
            line.pop_back();
        if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0) line.pop_back();
    }
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    line += '\n';
    while (::write(fd_.get(), line.data(), line.size()) < 0 && errno == EINTR) {
    }
}

StartReportReader::StartReportReader() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        closed_ = true;
        return;
    }
    reading_.reset(ends[0]);
    writing_.reset(ends[1]);
}

void StartReportReader::wait(double seconds) {
    if (closed_ || !reading_.valid()) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return;
    }
    pollfd entry{reading_.get(), POLLIN, 0};
    const int milliseconds = static_cast<int>(std::max(0.0, seconds) * 1000);
    if (::poll(&entry, 1, milliseconds) > 0) readAvailable();
}

void StartReportReader::readAvailable() {
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(reading_.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            // End of the pipe or an error: nothing more comes.
            if (count == 0 || errno != EAGAIN) {
                closed_ = true;
                reading_.reset();
            }
            return;
        }
        if (received_.size() < kLongestReport)
            received_.append(buffer, std::min(static_cast<std::size_t>(count),
                                              kLongestReport - received_.size()));
        pollfd entry{reading_.get(), POLLIN, 0};
        if (::poll(&entry, 1, 0) <= 0) return;
    }
}

std::optional<std::string> StartReportReader::refusal() {
    const auto feed = received_.find('\n');
    if (feed != std::string::npos) return received_.substr(0, feed);
    if (closed_ && !received_.empty()) return received_;
    return std::nullopt;
}

}  // namespace drivlet
