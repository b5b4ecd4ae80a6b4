/*
 * Checks that SerialQueue runs jobs one at a time and in order, passes results and exceptions back
 * through sync, and finishes its work when destroyed. Several tests put the queue in an inner
 * block: leaving it waits for the worker, after which plain variables can be read without a lock.
 * The last test destroys the queue on its own worker, so it has to rely on atomics and polling.
 */
#include "base/serial_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace drivlet {
namespace {

TEST(SerialQueueTest, NeverRunsTwoJobsAtOnceAndKeepsEachSubmittersOrder) {
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::vector<std::vector<int>> seen(4);  // touched only on the queue
    {
        SerialQueue queue("test.serial");
        std::vector<std::thread> submitters;
        for (int t = 0; t < 4; ++t) {
            submitters.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i) {
                    // The job runs later, when the loop has moved on, so t and i are captured by
                    // value.
                    queue.async([&, t, i] {
                        // fetch_add returns the value before the addition; anything but 0 means
                        // another job is still between here and its fetch_sub.
                        if (running.fetch_add(1) != 0) overlaps += 1;
                        EXPECT_TRUE(queue.isCurrent());
                        seen[t].push_back(i);
                        // Jobs 0, 50, 100 and 150 of each submitter linger, which gives an overlap
                        // a real chance to show.
                        if (i % 50 == 0)
                            std::this_thread::sleep_for(std::chrono::microseconds(200));
                        running.fetch_sub(1);
                    });
                }
            });
        }
        // The submitters call into the queue, so they must be done before the block ends and
        // destroys it.
        for (auto& submitter : submitters) submitter.join();
        EXPECT_FALSE(queue.isCurrent());
    }
    EXPECT_EQ(overlaps.load(), 0);
    for (const auto& jobs : seen) {
        ASSERT_EQ(jobs.size(), 200u);
        for (int i = 0; i < 200; ++i) ASSERT_EQ(jobs[i], i);
    }
}

TEST(SerialQueueTest, SyncReturnsTheResultOrRethrows) {
    SerialQueue queue("test.sync");
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    // A sync call from the queue's own worker would wait for itself.
    bool refused = false;
    // The outer sync blocks the test thread until the job is done, so the plain bool can be
    // written on the worker and read afterwards.
    queue.sync([&] {
        try {
            queue.sync([] {});
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    EXPECT_TRUE(refused);
}

TEST(SerialQueueTest, DestructionRunsEverythingAlreadySubmitted) {
    int count = 0;  // read only after the queue has joined its worker
    {
        SerialQueue queue("test.drain");
        // Keeps the worker busy, so that the jobs below are most likely still waiting when the
        // destructor starts.
        queue.async([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        for (int i = 0; i < 100; ++i) queue.async([&] { count += 1; });
        // Work submitted by a job while the queue is being destroyed still runs.
        queue.async([&] { queue.async([&] { count += 1000; }); });
    }
    // 100 jobs add 1 each and the nested one adds 1000; losing the nested job would leave 100.
    EXPECT_EQ(count, 1100);
}

TEST(SerialQueueTest, QueueReleasedByItsOwnJobStillFinishesItsWork) {
    std::atomic<int> ran{0};
    std::atomic<bool> released{false};
    std::atomic<bool> submitted{false};
    {
        auto queue = std::make_shared<SerialQueue>("test.self");
        // The shared pointer is moved into a job below, so later submissions go through this raw
        // pointer. It is valid until that job runs, and the first job holds it back until
        // "submitted" is set.
        SerialQueue* const raw = queue.get();
        raw->async([&ran, &submitted] {
            while (!submitted.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ran += 1;
        });
        // The job holds the last reference: the queue is destroyed on its own worker.
        raw->async([&released, queue = std::move(queue)]() mutable {
            queue.reset();
            released = true;
        });
        raw->async([&ran] { ran += 10; });
        submitted = true;
    }
    // With the queue gone there is nothing left to join, so the test polls for 1 + 10 = 11 and
    // gives up after five seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ran.load() != 11 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(released.load());
    EXPECT_EQ(ran.load(), 11);
}

}  // namespace
}  // namespace drivlet
