#pragma once
// Running the Finder-name helper program once: the request goes to its standard input, its
// reply comes back from its standard output.

#include <cstddef>
#include <stop_token>
#include <string>

namespace drivlet {

// Caps of the helper protocol, in bytes.
inline constexpr std::size_t finderNameRequestLimit = 32768;
inline constexpr std::size_t finderNameReplyLimit = 1024;

class FinderNameProcessRunning {
  public:
    virtual ~FinderNameProcessRunning() = default;

    // Starts the helper, writes `request` to it and returns what it wrote on its standard
    // output. Throws FinderNameProcessError, or CancellationError when `stop` was requested
    // before the call.
    virtual std::string run(const std::string& request, double timeout, std::stop_token stop) = 0;
};

}  // namespace drivlet
