#pragma once
// A strictly serial service queue: one worker thread runs submitted jobs one at a time in the
// order they were submitted, so state owned by the queue needs no other lock. Destruction lets the
// jobs already submitted finish, then ends the worker.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace drivlet {

class SerialQueue {
  public:
    using Job = std::function<void()>;

    // `label` names the worker thread (the first 15 bytes are visible to debuggers).
    explicit SerialQueue(std::string label);
    // Waits for the jobs already submitted. Destroyed by one of its own jobs (the last owner let
    // go there), it cannot wait for itself: the worker then finishes the remaining jobs alone.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Queues `job` behind the jobs already submitted; callable from any thread, including from a
    // job of this queue. An exception that escapes a job terminates the program, as it would on
    // any thread.
    void async(Job job);

    // Runs `fn` on the queue and blocks the caller until it returns, passing its result or
    // exception through. Calling it from the queue's own worker would deadlock and throws
    // std::logic_error instead.
    template <class F>
    auto sync(F fn) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if (isCurrent()) throw std::logic_error("SerialQueue::sync called from its own queue");
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        async([promise, fn = std::move(fn)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    promise->set_value();
                } else {
                    promise->set_value(fn());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        return future.get();
    }

    // True on the queue's worker thread.
    bool isCurrent() const;

  private:
    // Shared with the worker thread, which may outlive the queue object (see the destructor).
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> jobs;
        bool stopping = false;
    };
    static void run(std::shared_ptr<Shared> shared, std::string label);

    const std::string label_;
    const std::shared_ptr<Shared> shared_;
    std::thread worker_;  // last: starts once the fields above exist
};

}  // namespace drivlet
