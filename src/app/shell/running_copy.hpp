#pragma once
// One running copy of the application per user. The first copy holds the lock in the data
// folder for its whole life and listens on "app.sock" beside it; a later copy hands its URL
// arguments to the first one there and exits. One URL a line; a message without lines asks
// the first copy to bring its main window forward. The first copy answers "ok" once it has the
// message, so the sender knows it was delivered.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/main_executor.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet {

// Receives the messages of later copies on a worker thread of its own and hands each one to the
// main thread. Only peers running as this process's user are heard.
class RunningCopyListener {
  public:
    // Called on the main thread with the URLs of one message, in order; none: activate.
    using Handler = std::function<void(std::vector<std::string> urls)>;

    static constexpr std::string_view socketName = "app.sock";
    // The longest message taken and the time a peer gets to send it.
    static constexpr std::size_t maxMessageBytes = 64 * 1024;
    static constexpr double messageTimeoutSeconds = 5.0;

    // "<dataFolder>/app.sock".
    static std::string socketPath(std::string_view dataFolder);

    // Listens at `socketPath` (mode 0600). Only the holder of the running-copy lock may call
    // it: a socket already there is left from a copy that ended and is replaced; anything else
    // in its place is refused (PosixError EEXIST). Throws PosixError.
    RunningCopyListener(MainExecutor& executor, std::string socketPath, Handler handler);
    // Stops listening and removes the socket file, unless another file has taken its place.
    ~RunningCopyListener();
    RunningCopyListener(const RunningCopyListener&) = delete;
    RunningCopyListener& operator=(const RunningCopyListener&) = delete;

  private:
    void run(std::stop_token stop);
    void serve(int connection);

    MainExecutor& executor_;
    const std::string socketPath_;
    const std::shared_ptr<Handler> handler_;
    platform::UniqueFd listener_;
    platform::UniqueFd wake_;  // eventfd: stops the worker
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::jthread worker_;
};

// Sends `urls` (none: activate) to the running copy at `socketPath` and waits for its answer.
// While nothing listens yet (no socket, or connection refused) it tries again until
// `timeoutSeconds` have passed, because the first copy may still be starting. False when the
// message could not be delivered.
bool forwardToRunningCopy(const std::string& socketPath, const std::vector<std::string>& urls,
                          double timeoutSeconds = 5.0);

}  // namespace drivlet
