/*
 * Runs submitted jobs on one worker thread in submission order. The queue object and its worker
 * share a mutex-guarded job deque and a stop flag through a shared_ptr, so the worker can go on
 * after the object is gone. async() appends and wakes; run() pops one job at a time and returns
 * once stopping is set and the deque is empty.
 */
#include "base/serial_queue.hpp"

#include <pthread.h>

namespace drivlet {
namespace {

// The shared state of the queue whose worker is the current thread.
thread_local const void* currentQueue = nullptr;

}  // namespace

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)),
      shared_(std::make_shared<Shared>()),
      worker_(&SerialQueue::run, shared_, label_) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        shared_->wake.notify_all();
    }
    if (isCurrent()) {
        worker_.detach();
    } else {
        worker_.join();
    }
}

void SerialQueue::async(Job job) {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
    shared_->wake.notify_one();
}

bool SerialQueue::isCurrent() const {
    return currentQueue == shared_.get();
}

void SerialQueue::run(std::shared_ptr<Shared> shared, std::string label) {
    currentQueue = shared.get();
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    for (;;) {
        Job job;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
            // Jobs submitted before (or while) the queue is destroyed still run.
            if (shared->jobs.empty()) return;
            job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
        }
        // The lock is already released here, so a job may call async() on its own queue without
        // deadlock.
        job();
    }
}

}  // namespace drivlet
