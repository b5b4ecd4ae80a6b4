#pragma once
// Steps of a person at an X display (real input through the X server's test extension, by
// xdotool), run one after another from the event loop whatever modal loop runs meanwhile.

#include <gtest/gtest.h>

#include <QObject>
#include <QPoint>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pictures/picture_checks.hpp"
#include "support/x_windows.hpp"

namespace drivlet::testing {

// What ended the steps early: a command that could not do its work, and what it saw then. A
// fixture whose steps must stop at such a failure clears it before they run and looks at it
// after each.
inline std::string& stepFailure() {
    static std::string failure;
    return failure;
}

// Real input, as a person gives it. A command that fails fails the test, with what it printed
// and the window that was active then, and is noted in stepFailure().
inline void xdo(const std::string& arguments) {
    const std::string output =
        commandOutput("timeout 10 xdotool " + arguments + " 2>&1; echo \"exit status $?\"");
    if (output.ends_with("exit status 0\n")) return;
    const std::string active =
        commandOutput("xdotool getactivewindow 2>&1; xdotool getactivewindow getwindowname 2>&1");
    std::ostringstream failure;
    failure << "xdotool " << arguments << ":\n" << output << "active window then:\n" << active;
    ADD_FAILURE() << failure.str();
    if (stepFailure().empty()) stepFailure() = failure.str();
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
