#pragma once
// Steps of a person at an X display (real input through the X server's test extension, by
// xdotool), run one after another from the event loop whatever modal loop runs meanwhile.

#include <gtest/gtest.h>

#include <QObject>
#include <QPoint>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pictures/picture_checks.hpp"

namespace drivlet::testing {

// Real input, as a person gives it; a step that cannot be given fails the test.
inline void xdo(const std::string& arguments) {
    EXPECT_EQ(std::system(("timeout 10 xdotool " + arguments + " >/dev/null 2>&1").c_str()), 0)
        << "xdotool " << arguments;
}

inline void clickAt(QPoint global) {
    xdo("mousemove " + std::to_string(global.x()) + " " + std::to_string(global.y()) + " click 1");
}

inline QPoint centreOf(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

// Runs the steps one after another from the event loop: each is called every 50 ms until it says
// it is done (it may act when called). False when they did not all finish within `milliseconds`;
// `reached`, when given, learns how many did.
inline bool runSteps(const std::vector<std::function<bool()>>& steps, int milliseconds,
                     std::size_t* reached = nullptr) {
    std::size_t next = 0;
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        while (next < steps.size() && steps[next]()) ++next;
    });
    timer.start();
    const bool done = pumpUntil([&] { return next == steps.size(); }, milliseconds);
    timer.stop();
    if (reached != nullptr) *reached = next;
    return done;
}

// A step that is done once `milliseconds` have passed since it was first called (and starts
// afresh when run again).
inline std::function<bool()> pause(int milliseconds) {
    using Steady = std::chrono::steady_clock;
    auto since = std::make_shared<std::optional<Steady::time_point>>();
    return [since, milliseconds] {
        if (!*since) *since = Steady::now();
        if (Steady::now() - **since < std::chrono::milliseconds(milliseconds)) return false;
        since->reset();
        return true;
    };
}

}  // namespace drivlet::testing
