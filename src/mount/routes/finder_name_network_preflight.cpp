/*
 * Tests whether a TCP connection to a host can be made, turning an event-driven connection into
 * one blocking call. The caller queues a start job and waits on a continuation, while connection
 * events, the deadline and a stop request compete to end the request. The stop callback and the
 * deadline hop to the serial queue before touching its state, and finish lets the first outcome
 * win. A denied local network does not end the check at once: it is remembered and reported when
 * the deadline passes.
 */
#include "mount/routes/finder_name_network_preflight.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <variant>

#include "base/error.hpp"
#include "base/serial_queue.hpp"
#include "mount/routes/finder_name_network_error.hpp"
#include "mount/routes/request_continuation.hpp"

namespace drivlet {

namespace {

using Kind = FinderNameNetworkError::Kind;
using platform::TcpConnectionState;

// One check's state. After creation every field is read and written only on the request's
// queue.
struct FinderNameNetworkRequest {
    std::shared_ptr<RequestContinuation<std::monostate>> continuation;
    std::unique_ptr<platform::TcpConnection> connection;
    bool cancelled = false;
    bool finished = false;
    bool localNetworkDenied = false;
};

std::exception_ptr failure(Kind kind) {
    return std::make_exception_ptr(FinderNameNetworkError(kind));
}

// Resumes the caller at most once (an error, or success when `error` is null) and tears the
// connection down, so that every later event has no effect.
void finish(FinderNameNetworkRequest& request, std::exception_ptr error) {
    if (request.finished) return;
    // No continuation yet means that a cancellation came before the start job; the cancelled flag
    // stays set, and that job ends the request.
    if (!request.continuation) return;
    request.finished = true;
    std::shared_ptr<RequestContinuation<std::monostate>> continuation =
        std::exchange(request.continuation, nullptr);
    if (request.connection) {
        // The handlers come off before cancel, so a state change caused by it is not delivered to
        // them.
        request.connection->setStateUpdateHandler(nullptr);
        request.connection->setPathUpdateHandler(nullptr);
        request.connection->cancel();
        request.connection.reset();
    }
    if (error) {
        continuation->resume(std::move(error));
    } else {
        continuation->resume(std::monostate{});
    }
}

}  // namespace

FinderNameNetworkPreflight::FinderNameNetworkPreflight(
    std::shared_ptr<platform::TcpConnecting> connecting, std::uint16_t port)
    : connecting_(std::move(connecting)), port_(port) {}

void FinderNameNetworkPreflight::check(const std::string& host, double timeout,
                                       std::stop_token stop) {
    // Tested before the stop, so an unusable timeout is reported as timedOut even on a stopped
    // call. NaN and infinity are refused because they have no meaningful conversion to clock ticks
    // below.
    if (!std::isfinite(timeout) || timeout <= 0) throw FinderNameNetworkError(Kind::timedOut);
    if (stop.stop_requested()) throw CancellationError();

    // Only this call owns the queue; the connection and every job reach it without owning it.
    const auto queue = std::make_shared<SerialQueue>("Pondrix.FinderName.networkPreflight");
    const auto request = std::make_shared<FinderNameNetworkRequest>();
    const auto continuation = std::make_shared<RequestContinuation<std::monostate>>();
    SerialQueue* const requestQueue = queue.get();

    // If the stop is requested between the test above and this line, the callback runs at once on
    // this thread, and its job is queued ahead of the start job.
    std::stop_callback onStop(stop, [requestQueue, request] {
        requestQueue->async([request] {
            request->cancelled = true;
            finish(*request, failure(Kind::cancelled));
        });
    });

    const std::weak_ptr<SerialQueue> weakQueue = queue;
    const std::shared_ptr<platform::TcpConnecting> connecting = connecting_;
    const std::uint16_t port = port_;
    requestQueue->async([=] {
        request->continuation = continuation;
        if (request->cancelled) {
            finish(*request, failure(Kind::cancelled));
            return;
        }
        std::string target = host;
        // The connection gets the bare address: "[::1]" becomes "::1", while a lone bracket is
        // left as it is.
        if (target.size() >= 2 && target.front() == '[' && target.back() == ']') {
            target = target.substr(1, target.size() - 2);
        }
        request->connection = connecting->connection(target, port);
        // The handlers live in the connection, which the request owns: they hold the request
        // weakly.
        const std::weak_ptr<FinderNameNetworkRequest> weakRequest = request;
        request->connection->setPathUpdateHandler(
            [weakRequest](const platform::ConnectionPath& path) {
                if (const auto current = weakRequest.lock()) {
                    current->localNetworkDenied = path.localNetworkDenied;
                }
            });
        request->connection->setStateUpdateHandler([weakRequest](TcpConnectionState state) {
            const auto current = weakRequest.lock();
            // After finish has dropped the connection, a late event stops here.
            if (!current || !current->connection) return;
            if (state == TcpConnectionState::waiting || state == TcpConnectionState::failed) {
                // Read afresh, so that the decision below does not depend on whether the path
                // handler has already run.
                if (const auto path = current->connection->currentPath()) {
                    current->localNetworkDenied = path->localNetworkDenied;
                }
            }
            if (state == TcpConnectionState::failed) {
                // A denied path is left to the deadline, which names the denial.
                if (!current->localNetworkDenied) finish(*current, failure(Kind::unreachable));
            } else if (state == TcpConnectionState::ready) {
                finish(*current, nullptr);
            }
        });
        request->connection->start(weakQueue);

        const double wait = std::min(timeout, longestWait);
        const auto at = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(wait));
        // Hops to the queue because the denial flag may be read only there. If the connection
        // became ready first, finish returns at its first test.
        continuation->armDeadline(at, [requestQueue, request] {
            requestQueue->async([request] {
                finish(*request, failure(request->localNetworkDenied ? Kind::localNetworkDenied
                                                                     : Kind::timedOut));
            });
        });
    });

    // The stop callback stays registered while this blocks, so a stop request can still end the
    // wait.
    continuation->wait();
}

}  // namespace drivlet
