#pragma once
// How a start of Drivlet that drivlet-cli launched tells drivlet-cli why it was refused or
// failed, so that the user reads the sentence at once instead of waiting for a start that never
// comes: drivlet-cli hands the new process the writing end of a pipe and names its descriptor in
// the environment; the start writes each refusal's or failure's sentence, a line each, and
// closes the pipe once it serves its control socket (or ends). Nothing written and the pipe
// closed: the start went on.
//
// The report never holds a start up: the start writes without waiting, so a pipe that nobody
// reads, full or not, costs it nothing (the sentence still goes to the terminal and the log).

#include <optional>
#include <string>
#include <string_view>

#include "platform/system/unique_fd.hpp"

namespace drivlet {

// The environment variable that names the descriptor.
inline constexpr std::string_view kStartReportVariable = "PONDRIX_START_REPORT_FD";

// The start's end.
class StartReportWriter {
  public:
    // Takes the pipe the environment names (and removes the variable, so that nothing this
    // process starts inherits it); inert without one, or when nobody reads the pipe any more.
    static StartReportWriter fromEnvironment();

    // Writes `sentence` as one line (line breaks in it become spaces; the line is cut to what
    // one write puts in the pipe whole), or nothing when the pipe has no room for it now.
    void refused(std::string_view sentence);
    // The start is through: closes the pipe.
    void finish() { fd_.reset(); }

  private:
    explicit StartReportWriter(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    platform::UniqueFd fd_;
};

// drivlet-cli's end.
class StartReportReader {
  public:
    // A new pipe: the reader keeps its reading end; `writingEnd` is for the launched process.
    // Inert (no pipe) when none can be made.
    StartReportReader();

    // The writing end, to be given to the launched process and then closed here.
    int writingEnd() const { return writing_.get(); }
    void closeWritingEnd() { writing_.reset(); }

    // Waits up to `seconds`, less when something arrives or the pipe closes.
    void wait(double seconds);
    // The first sentence the start wrote, once its line is in; none before, and none when the
    // start wrote nothing.
    std::optional<std::string> refusal();

  private:
    void readAvailable();

    platform::UniqueFd reading_;
    platform::UniqueFd writing_;
    std::string received_;
    bool closed_ = false;
};

}  // namespace drivlet
