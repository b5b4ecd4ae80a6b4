#pragma once
// One running copy of the application per user. The first copy holds the running-copy lock of
// its place for its whole life and listens there; a later copy hands its URL arguments
// to the first one there and exits. One URL a line; a message without lines asks the first copy
// to bring its main window forward. The first copy answers "ok" once it has the message, so the
// sender knows it was delivered.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/main_executor.hpp"
#include "platform/processes/running_app_lock.hpp"
#include "platform/system/unique_fd.hpp"

namespace drivlet {

// Receives the messages of later copies on a worker thread of its own and hands each one to the
// main thread. Only peers running as this process's user are heard. Peers are served side by
// side, each for a short while: one that sends nothing holds up no other.
class RunningCopyListener {
  public:
    // Called on the main thread with the URLs of one message, in order; none: activate.
    using Handler = std::function<void(std::vector<std::string> urls)>;

    // The longest message taken.
    static constexpr std::size_t maxMessageBytes = 64 * 1024;
    // The time a peer gets, from its connection, to send its message and take the answer.
    static constexpr double peerTimeoutSeconds = 2.0;
    // The most peers served at once; a further one displaces the one waiting longest.
    static constexpr std::size_t maxPeers = 64;

    // Listens on the lock's socket, which must outlive the listener. Throws PosixError.
    RunningCopyListener(MainExecutor& executor, const platform::RunningAppLock& lock,
                        Handler handler);
    // Stops listening; peers still being served are closed without an answer.
    ~RunningCopyListener();
    RunningCopyListener(const RunningCopyListener&) = delete;
    RunningCopyListener& operator=(const RunningCopyListener&) = delete;

  private:
    struct Peer;

    void run(std::stop_token stop);
    void acceptPeers(std::vector<Peer>& peers);
    // Reads or answers as far as the socket allows; false once the peer is done with.
    bool advance(Peer& peer);

    MainExecutor& executor_;
    const std::shared_ptr<Handler> handler_;
    const int listener_;       // the lock's socket
    platform::UniqueFd wake_;  // eventfd: stops the worker
    std::jthread worker_;
};

// What became of URLs handed to the running copy.
enum class HandOver {
    delivered,
    tooLong,      // the message is longer than the running copy takes
    notAURL,      // an argument holds a line break
    notRunning,   // nothing listened before the time was up
    notOurs,      // what listens runs as another user
    notAnswered,  // the running copy took no message or gave no answer in time
};

// The URLs of a message a later copy sent: its lines that are not empty, in order.
std::vector<std::string> messageLines(std::string_view message);

// The message that carries `urls`, or why they cannot be handed over.
std::variant<std::string, HandOver> handOverMessage(const std::vector<std::string>& urls);

// Sends `urls` (none: activate) to the copy that holds the running-copy lock of `place` and
// waits for its answer. While nothing listens yet it tries again until `timeoutSeconds` have
// passed, because the first copy may still be starting.
HandOver forwardToRunningCopy(const platform::RunningAppPlace& place,
                              const std::vector<std::string>& urls, double timeoutSeconds = 5.0);

// Takes the running-copy lock of `place`, or, while another process holds it, hands `urls`
// to that process. Until `timeoutSeconds` have passed it tries both in turn, so that a copy that
// is starting or ending as this one starts is either reached or replaced. Throws
// UnsafeRunningAppPlaceError when the place is not the user's own, PosixError when the lock
// cannot be asked for.
std::variant<platform::RunningAppLock, HandOver> claimRunningCopy(
    const platform::RunningAppPlace& place, const std::vector<std::string>& urls,
    double timeoutSeconds = 5.0);

// The sentence that tells the user why a hand-over failed ("" for `delivered`).
std::string handOverFailureText(HandOver result);

}  // namespace drivlet
