/*
 * Checks how long callbacks stay connected to a Signal, what changes made during an emit do, and
 * when Published notifies its subscribers. A callback is tied to its Connection object:
 * destroying, disconnecting or overwriting that object ends the calls, while moving it passes the
 * tie on.
 */
#include "base/signal.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/published.hpp"

namespace drivlet {
namespace {

TEST(SignalTest, CallsConnectedCallbacksInOrderUntilTheirConnectionGoes) {
    Signal<const std::string&, int> signal;
    std::vector<std::string> calls;
    Connection first = signal.connect(
        [&](const std::string& s, int n) { calls.push_back("first " + s + std::to_string(n)); });
    {
        Connection scoped =
            signal.connect([&](const std::string& s, int) { calls.push_back("scoped " + s); });
        Connection moved = std::move(first);  // moving keeps the callback connected
        signal.emit("a", 1);
        // Moved back before the block ends, otherwise the callback would go with "moved". "scoped"
        // does end there, so "b" reaches the first callback alone.
        first = std::move(moved);
    }
    signal("b", 2);
    first.disconnect();
    first.disconnect();
    signal("c", 3);
    EXPECT_EQ(calls, (std::vector<std::string>{"first a1", "scoped a", "first b2"}));
    EXPECT_EQ(signal.connectionCount(), 0u);
    EXPECT_FALSE(first.connected());
}

TEST(SignalTest, ChangesDuringAnEmitApplyFromTheNextCallback) {
    Signal<> signal;
    std::vector<std::string> calls;
    // Declared ahead of the first callback, which captures both by reference and uses them while
    // the signal is emitting.
    Connection second;
    Connection late;
    Connection first = signal.connect([&] {
        calls.push_back("first");
        second.disconnect();  // not called any more, not even in this emit
        // A callback added during an emit waits for the next one, so "late" is missing from the
        // first list.
        late = signal.connect([&] { calls.push_back("late"); });
    });
    second = signal.connect([&] { calls.push_back("second"); });
    Connection self;
    self = signal.connect([&] {
        calls.push_back("self");
        self.disconnect();
    });
    signal.emit();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self"}));
    calls.clear();
    // Left connected, this callback would run again, log "first" and replace "late" with a new
    // connection in the middle of the emit.
    first.disconnect();
    signal.emit();
    EXPECT_EQ(calls, (std::vector<std::string>{"late"}));
}

TEST(SignalTest, ConnectionMayOutliveItsSignal) {
    Connection connection;
    {
        Signal<int> signal;
        connection = signal.connect([](int) {});
        EXPECT_TRUE(connection.connected());
    }
    // The connection notices that its signal is gone, and disconnecting it afterwards does nothing
    // harmful.
    EXPECT_FALSE(connection.connected());
    connection.disconnect();
}

TEST(PublishedTest, SubscribersHearTheNewValueBeforeItIsStored) {
    Published<std::vector<int>> published(std::vector<int>{1});
    std::vector<std::pair<std::vector<int>, std::vector<int>>> seen;  // (old, new)
    // During a notification value() still returns the old value, so a subscriber must use its
    // argument for the new one. The first set records {1} with {1, 2}, the second {1, 2} with {1,
    // 2}.
    Connection connection = published.subscribe(
        [&](const std::vector<int>& next) { seen.emplace_back(published.value(), next); });
    published.set({1, 2});
    published.set({1, 2});  // equal values notify too
    EXPECT_EQ(*published, (std::vector<int>{1, 2}));
    EXPECT_EQ(published->size(), 2u);
    connection.disconnect();
    published.set({});
    using Seen = std::pair<std::vector<int>, std::vector<int>>;
    EXPECT_EQ(seen, (std::vector<Seen>{{{1}, {1, 2}}, {{1, 2}, {1, 2}}}));
    EXPECT_TRUE(published.value().empty());
}

}  // namespace
}  // namespace drivlet
