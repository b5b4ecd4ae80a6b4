/*
 * Carries one refusal sentence through a pipe, from a program that is starting to the one that
 * watches it start. The reader makes the pipe and the writer picks up a descriptor whose number it
 * finds in an environment variable. The watching side calls wait to gather bytes in received_ and
 * then refusal to see whether they make a report, since refusal reads nothing itself. One line
 * feed ends the report, so both sides rely on the sentence holding no other.
 */
#include "control/control_start_report.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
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
    // Parsed before the variable is removed, as text points into the environment's own memory. "7"
    // is taken whole; "7x" stops early and fails the end check below.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    ::unsetenv(variable.c_str());
    struct stat status {};
    // Only a pipe beyond the standard streams: a stray number never makes this write elsewhere.
    if (error != std::errc() || end != text.data() + text.size() || fd <= STDERR_FILENO ||
        ::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) {
        return StartReportWriter(platform::UniqueFd());
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return StartReportWriter(platform::UniqueFd(fd));
}

void StartReportWriter::refused(std::string_view sentence) {
    if (!fd_.valid()) return;
    std::string line(sentence);
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    line += '\n';
    std::string_view rest(line);
    // A pipe may take only part of the line, so the loop goes on with the rest. Any error but an
    // interruption drops what is left.
    while (!rest.empty()) {
        const ssize_t written = ::write(fd_.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

StartReportReader::StartReportReader() {
    int ends[2];
    // Without a pipe the reader still works: wait only sleeps and refusal finds nothing.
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
    // poll also wakes when the write ends are closed, so the end of the pipe is noticed here too.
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
        // Bytes over the limit are read but dropped, so that a long report does not fill the pipe:
        // with 16000 held, a read of 4096 adds 384.
        if (received_.size() < kLongestReport)
            received_.append(buffer, std::min(static_cast<std::size_t>(count),
                                              kLongestReport - received_.size()));
        // The read end is a blocking one, so the next read is made only if poll finds something
        // there.
        pollfd entry{reading_.get(), POLLIN, 0};
        if (::poll(&entry, 1, 0) <= 0) return;
    }
}

// A text without its line feed counts only once the pipe has ended; until then more of it may
// come.
std::optional<std::string> StartReportReader::refusal() {
    const auto feed = received_.find('\n');
    if (feed != std::string::npos) return received_.substr(0, feed);
    if (closed_ && !received_.empty()) return received_;
    return std::nullopt;
}

}  // namespace drivlet
